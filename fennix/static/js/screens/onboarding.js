// First run: a short introduction and the terms, until both are accepted once.

import { $, el, failure, message } from "../dom.js";
import { isVisitor, saveSettings } from "../state.js";
import { logEvent } from "../usage.js";

const STEPS = [
  ["扫描", "从公开平台抓取真实抱怨和需求，按付费意愿打分成信号。"],
  ["机会卡", "信号聚成机会卡：八项评分、裁决和 48 小时验证方案，每条结论都能点回原话。"],
  ["行动", "收藏信号、推进机会卡、导出报告；助手随时回答你的问题。"],
];

// A site visitor's acceptance is theirs, not a setting of the owner's: it stays in their browser.
const VISITOR_ACCEPTED = "tolvane-terms-accepted";

function accepted(boot) {
  if (!isVisitor()) return boot.settings?.onboarding_done === "1" && boot.settings?.tos_accepted === "1";
  try {
    return localStorage.getItem(VISITOR_ACCEPTED) === "1";
  } catch {
    return false;
  }
}

async function keepAccepted() {
  if (!isVisitor()) {
    await saveSettings({ onboarding_done: "1", tos_accepted: "1" });
    return;
  }
  try {
    localStorage.setItem(VISITOR_ACCEPTED, "1");
  } catch {
    // Storage turned off: the terms are asked again on the next visit.
  }
}

export function maybeShow(boot) {
  if (accepted(boot)) return;
  const dialog = $("[data-onboarding]");
  dialog.replaceChildren(
    el("h2", { id: "onboarding-title", text: "欢迎使用 Tolvane" }),
    el("ol", { class: "steps" }, ...STEPS.map(([title, text]) => el("li", {}, el("strong", { text: title }), ` ${text}`))),
    el("form", { "data-submit": "accept-terms" },
      el("label", { class: "check" }, el("input", { type: "checkbox", name: "tos" }),
        " 我已了解：数据来自公开平台，只用于个人研究；结论需要自己核实，不构成投资建议。"),
      el("div", { "data-onboarding-out": true }),
      el("button", { type: "submit", class: "primary-button", text: "开始使用" })),
  );
  dialog.addEventListener("cancel", (event) => event.preventDefault());
  dialog.showModal();
}

async function accept(form) {
  const out = $("[data-onboarding-out]", form);
  if (!form.elements.tos.checked) {
    out.replaceChildren(message("请先勾选同意上面的说明。", "error"));
    return;
  }
  try {
    await keepAccepted();
    logEvent("welcome_enter");
    form.closest("dialog").close();
  } catch (err) {
    out.replaceChildren(failure(err, "再点一次开始使用。"));
  }
}

export const submits = { "accept-terms": accept };
