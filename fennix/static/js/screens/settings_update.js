// 设置 → 更新: the check runs when the screen is first shown; 「下载更新」 appears only when the
// check found a newer version, 「安装本地更新」 only when a downloaded (or hand-placed) update
// waits in the data folder's update folder.
import { api } from "../api.js";
import { $, el, failure, message } from "../dom.js";
import { markdown } from "../markdown.js";
import { actionButton, into } from "./settings_form.js";

const view = { root: null, checked: false };
const box = () => $("[data-update-out]", view.root);
const buttonOf = (action) => $(`[data-action="${action}"]`, view.root);

export function updateSection(root) {
  view.root = root;
  const download = actionButton("update-download", "下载更新");
  const install = actionButton("update-apply", "安装本地更新");
  download.hidden = true;
  install.hidden = true;
  return [el("div", { class: "button-row" }, actionButton("update-check", "检查更新"), download, install),
    el("div", { "data-update-out": true })];
}

function verdict(answer) {
  if (!answer.configured) return [message(answer.message ?? "未配置更新源。")];
  if (!answer.newer) return [message(`已是最新版本 ${answer.current}`, "ok")];
  return [message(`有新版本 ${answer.latest}（当前 ${answer.current}）`, "ok"), answer.notes ? markdown(answer.notes) : null];
}

// The buttons the check's answer allows, and its lines with the waiting update's note.
function showState(answer, lines) {
  buttonOf("update-download").hidden = !(answer.configured && answer.newer);
  buttonOf("update-apply").hidden = !answer.waiting;
  return [...lines, answer.waiting ? message("有一个已下载的更新在等待安装：点「安装本地更新」，程序会重启。") : null];
}

// A failed check still says whether an update waits.
async function check() {
  try {
    const answer = await api("/api/update/check");
    return showState(answer, verdict(answer));
  } catch (err) {
    const said = [failure(err, "稍后再点「检查更新」。")];
    return err.answer ? showState(err.answer, said) : said;
  }
}

// The first visit checks on its own; later checks are the button's.
export function show() {
  if (view.checked) return;
  view.checked = true;
  into(null, box(), check);
}

export const actions = {
  "update-check": (b) => into(b, box(), check),
  "update-download": (b) => into(b, box(), async () => {
    const answer = await api("/api/update/download");
    buttonOf("update-download").hidden = true;
    buttonOf("update-apply").hidden = false;
    return message(answer.message, "ok");
  }, "稍后再试。"),
  "update-apply": (b) => into(b, box(), async () => message((await api("/api/update/apply", {})).message, "ok"), "先下载更新。"),
};
