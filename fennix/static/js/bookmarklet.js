// The capture bookmarklet: kept in the browser's bookmarks bar and clicked on any page, it opens this
// program's capture page with that page's address, title and the selected text filled in.
import { el, field, setMessage } from "./dom.js";

// The capture route takes at most this much of the quote; the rest would be cut there anyway.
const QUOTE_CHARS = 1000;

export function bookmarkletCode(origin = location.origin) {
  const capture = JSON.stringify(`${origin}/capture?`);
  return `javascript:(()=>{const q=new URLSearchParams({url:location.href,title:document.title,` +
    `quote:String(getSelection()).slice(0,${QUOTE_CHARS})});window.open(${capture}+q,"_blank")})()`;
}

// The draggable link with the same code as text for browsers (phones) that cannot drag it.
export function bookmarkletPanel() {
  const code = bookmarkletCode();
  const note = el("p", { class: "message", role: "status", hidden: true });
  const link = el("a", { class: "secondary-button", href: code, "data-bookmarklet": true, text: "收录抱怨" });
  // Clicked here it would capture this page; it is meant to be clicked on the page being read.
  link.addEventListener("click", (event) => {
    event.preventDefault();
    setMessage(note, "请把这个按钮拖到浏览器的书签栏，再到想收录的网页上点它。", "info");
  });
  return [
    el("p", { class: "muted small", text: "把下面的按钮拖到浏览器的书签栏。以后在任何网页上看到抱怨，先选中原话再点这个书签，就会打开收录页并填好地址、标题和原话。" }),
    el("p", {}, link),
    note,
    field("拖不动时（例如手机上），新建一个书签，把这段代码粘贴为书签的网址",
      el("input", { type: "text", readonly: true, value: code, "data-bookmarklet-code": true, spellcheck: "false" })),
  ];
}
