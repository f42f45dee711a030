// Markdown from the server (conclusions, answers, analyses) rendered with marked and cleaned with
// DOMPurify; only web links stay links, they open in a new tab, and no outside image is loaded.
import { marked } from "/static/assets/vendor/marked/marked.esm.js";
import DOMPurify from "/static/assets/vendor/dompurify/purify.es.mjs";
import { el, webHref } from "./dom.js";

const PURIFY = { RETURN_DOM_FRAGMENT: true, FORBID_TAGS: ["img", "style", "form", "input", "button"] };

export function markdown(source) {
  const html = marked.parse(String(source ?? ""), { async: false, gfm: true, breaks: true });
  const fragment = DOMPurify.sanitize(html, PURIFY);
  for (const link of fragment.querySelectorAll("a")) {
    const href = webHref(link.getAttribute("href") ?? "");
    if (!href) {
      link.replaceWith(document.createTextNode(link.textContent));
      continue;
    }
    link.setAttribute("href", href);
    link.setAttribute("target", "_blank");
    link.setAttribute("rel", "noopener noreferrer");
  }
  return el("div", { class: "md" }, fragment);
}
