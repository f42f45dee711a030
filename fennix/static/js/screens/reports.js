// 报告: generate a report (internal or external), the list with downloads, the focus report,
// the AI pack export and import, and the backup download.
import { ApiError, api, request } from "../api.js";
import { $, busy, el, fill, message, outLink, section } from "../dom.js";
import { loadBoot, onBoot, settings, state } from "../state.js";
import { logEvent } from "../usage.js";

const REPORT_KINDS = { md: "Markdown", html: "网页版", xlsx: "Excel 表格" };

const view = { root: null };
const box = (name) => $(`[data-reports="${name}"]`, view.root);

export function mount(root) {
  view.root = root;
  const button = (action, text) => el("button", { type: "button", class: "secondary-button", "data-action": action, "data-busy-text": "处理中…", text });
  root.append(
    el("div", { class: "columns" },
      el("div", { class: "stack" },
        section("生成报告",
          el("label", { class: "check" }, el("input", { type: "checkbox", "data-external": true }), " 对外版（隐去内部笔记，适合发给别人）"),
          el("button", { type: "button", class: "primary-button", "data-action": "make-report", "data-busy-text": "正在生成…", text: "生成报告" }),
          el("div", { "data-reports": "made", role: "status" })),
        section("已有报告", el("ul", { class: "file-list", "data-reports": "list" }))),
      el("div", { class: "stack" },
        section("关注报告", el("p", { class: "muted small", text: "按你最近点开、提问最多的内容，加上今日结论整理成一份报告。" }),
          button("focus-report", "生成关注报告"), el("div", { "data-reports": "focus" })),
        section("AI 分析包",
          el("p", { class: "muted small", text: "把信号导出成一份提示词，交给任意大模型分析；再把它回答的 JSON 粘贴到下面导入成机会卡。" }),
          el("label", { class: "check" }, el("input", { type: "checkbox", "data-only-new": true, checked: true }), " 只导出新信号"),
          button("export-pack", "导出 AI 分析包"), el("div", { "data-reports": "pack" }),
          el("form", { "data-submit": "import-pack" },
            el("label", { class: "field" }, el("span", { text: "模型回答的 JSON" }), el("textarea", { rows: "4", name: "json", placeholder: "{\"opportunities\": [ … ]}" })),
            el("button", { type: "submit", class: "secondary-button", text: "导入机会卡" })),
          el("div", { "data-reports": "import" })),
        section("备份", el("p", { class: "muted small", text: "下载数据库与报告的完整备份（zip）。" }), button("backup", "下载备份"), el("div", { "data-reports": "backup" })))),
  );
  if (state.boot) render(state.boot);
}

function fileItem(label, url, note) {
  return el("li", {}, outLink(url, label) ?? el("span", { text: label }), note ? el("span", { class: "muted small", text: note }) : null,
    outLink(`${url}?download=1`, "下载", { download: true }));
}

const fileUrl = (name) => `/files/reports/${encodeURIComponent(name ?? "")}`;

function render(boot) {
  if (!view.root) return;
  $("[data-external]", view.root).checked = settings().external_report === "1";
  const reports = boot.reports ?? [];
  box("list").replaceChildren(...reports.map((r) => fileItem(r.name, fileUrl(r.name), r.created_at)));
  if (!reports.length) box("list").append(el("li", { class: "empty", text: "还没有报告：点上面的生成报告。" }));
}

onBoot(render);

const into = (button, name, work, hint) => busy(button, () => fill(box(name), work, hint));

// The backup answers a zip file, or the JSON envelope when it fails.
async function downloadBackup() {
  const response = await request("/api/backup");
  if (!(response.headers.get("content-type") ?? "").includes("zip")) {
    const data = await response.json().catch(() => ({}));
    throw new ApiError(data.error || `备份失败（HTTP ${response.status}）`, response.status);
  }
  const name = decodeURIComponent((response.headers.get("content-disposition") ?? "").split("''")[1] ?? "Tolvane备份.zip");
  const link = el("a", { href: URL.createObjectURL(await response.blob()), download: name, text: name });
  link.click();
  return message(`备份已下载：${name}`, "ok");
}

export const actions = {
  "make-report": (button) => into(button, "made", async () => {
    const answer = await api("/api/report", { external: $("[data-external]", view.root).checked });
    logEvent("report");
    const files = Object.entries(answer.files ?? {});
    await loadBoot();
    if (!files.length) return message("报告已生成，但没有可下载的文件：请再点一次生成报告。", "error");
    return [message("报告已生成：", "ok"), el("ul", { class: "file-list" },
      ...files.map(([kind, file]) => fileItem(REPORT_KINDS[kind] ?? kind, file.url, file.name)))];
  }, "可以再点一次生成报告；一直失败请重启程序后再试。"),
  "focus-report": (button) => into(button, "focus", async () => {
    const answer = await api("/api/report/focus", { focus: [] });
    return el("ul", { class: "file-list" }, fileItem("关注报告（网页版）", answer.url), fileItem("关注报告（Markdown）", answer.md));
  }, "稍后再试。"),
  "export-pack": (button) => into(button, "pack", async () => {
    const answer = await api("/api/export_pack", { only_new: $("[data-only-new]", view.root).checked });
    return [message(`已导出 ${answer.signal_count ?? 0} 条信号。`, "ok"), el("ul", { class: "file-list" }, fileItem(answer.name ?? "AI 分析包", answer.url))];
  }, "稍后再试。"),
  backup: (button) => into(button, "backup", downloadBackup, "稍后再试；一直失败请检查磁盘空间。"),
};

async function importPack(form) {
  const text = form.elements.json.value.trim();
  if (!text) {
    box("import").replaceChildren(message("先把模型回答的 JSON 粘贴进来。", "error"));
    return;
  }
  await into(form.querySelector("button"), "import", async () => {
    const answer = await api("/api/import_opps", { json: text });
    await loadBoot();
    return message(`已导入 ${answer.imported ?? 0} 张机会卡，回到雷达即可看到。`, "ok");
  }, "检查粘贴的是完整的 JSON 后再导入。");
}

export const submits = { "import-pack": importPack };
