// What the user's own use teaches the program: 有用/没用 votes, which rank results by source
// quality; what they open and ask, which the focus report is built from; and the funnel events of
// the usage statistics. None of it may get in the user's way, so a failed call is dropped.
import { api, failureText } from "./api.js";
import { el } from "./dom.js";

const quietly = (path, body) => api(path, body).catch(() => {});

// A funnel event ("scan_done", "chat_ask", "report", "welcome_enter").
export const logEvent = (event, title = "") => quietly("/api/event", { event, title });

// Something the user opened ("opportunity", "signal") or asked ("question").
export function noteFocus(type, title, url = "") {
  if (String(title ?? "").trim()) quietly("/api/focus", { item: { type, title: String(title).slice(0, 120), url } });
}

// The two vote buttons of a signal or card, with the line that says what the vote did.
export function voteButtons(title, url = "") {
  const button = (vote, text) => el("button", { type: "button", class: "link-button", "data-action": "vote", "data-vote": vote,
    "aria-pressed": "false", text });
  return el("span", { class: "votes", "data-title": title ?? "", "data-url": url ?? "" },
    button("up", "有用"), button("down", "没用"), el("span", { class: "small muted", role: "status" }));
}

async function vote(button) {
  const box = button.closest(".votes");
  const said = box.querySelector("[role=status]");
  try {
    await api("/api/feedback", { title: box.dataset.title.slice(0, 160), url: box.dataset.url.slice(0, 500), vote: button.dataset.vote });
    for (const b of box.querySelectorAll("[data-vote]")) b.setAttribute("aria-pressed", String(b === button));
    said.textContent = button.dataset.vote === "up" ? "已记下：有用。同类来源会排得更靠前。" : "已记下：没用。同类来源会排得更靠后。";
  } catch (err) {
    said.textContent = failureText(err, "这次没记上，稍后再点一次。");
  }
}

// Links marked with data-focus-type count as opened when followed.
document.addEventListener("click", (event) => {
  const link = event.target.closest("a[data-focus-type]");
  if (link) noteFocus(link.dataset.focusType, link.dataset.focusTitle, link.href);
});

export const actions = { vote };
