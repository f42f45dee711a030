// One conversation with the assistant: the history sent with each question, the answers rendered
// from Markdown with their sources and the mode that made them. Used by the 助手 screen and the
// floating assistant; `context()` adds fields to each question (the card it is asked from).
import { api, failureText } from "./api.js";
import { el, outLink } from "./dom.js";
import { markdown } from "./markdown.js";
import { logEvent, noteFocus } from "./usage.js";

const MODE_LABELS = { rule: "规则", local: "本地数据", library: "信号库", daily: "今日", ai: "AI", web: "联网" };
const HISTORY_SENT = 10;

function answerParts(answer) {
  const sources = (answer.sources ?? []).map((s) => outLink(s.url, s.title || s.url)).filter(Boolean);
  // replaceChildren writes a null as the text "null": only the parts there are.
  return [
    answer.mode ? el("span", { class: "chip", text: MODE_LABELS[answer.mode] ?? "回答" }) : null,
    markdown(answer.answer),
    sources.length ? el("p", { class: "sources small" }, "来源：", ...sources.flatMap((a, i) => (i ? [" · ", a] : [a]))) : null,
  ].filter(Boolean);
}

export function conversation(log, { context = () => ({}) } = {}) {
  const history = [];

  function bubble(role, ...content) {
    const item = el("li", { class: `bubble bubble-${role}` }, ...content);
    log.append(item);
    item.scrollIntoView({ block: "nearest" });
    return item;
  }

  async function ask(question) {
    bubble("user", el("p", { text: question }));
    noteFocus("question", question);
    logEvent("chat_ask");
    const pending = bubble("assistant", el("p", { class: "muted", role: "status", text: "正在思考…" }));
    try {
      const answer = await api("/api/chat", { question, history: history.slice(-HISTORY_SENT), ...context() });
      pending.replaceChildren(...answerParts({ mode: "回答", ...answer }));
      history.push({ role: "user", content: question }, { role: "assistant", content: String(answer.answer ?? "") });
    } catch (err) {
      pending.replaceChildren(el("p", { class: "message", "data-kind": "error", role: "alert",
        text: failureText(err, "换个问法或稍后再问。") }));
    }
  }

  // The kept conversation drawn again, as the server gives it back after a reload.
  function restore(messages) {
    for (const m of messages) {
      if (m.role === "user") bubble("user", el("p", { text: m.content }));
      else bubble("assistant", ...answerParts({ answer: m.content, sources: m.sources }));
      history.push({ role: m.role, content: String(m.content ?? "") });
    }
  }

  function clear() {
    history.length = 0;
    log.replaceChildren();
  }

  return { ask, restore, clear };
}
