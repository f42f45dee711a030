// The bookmarklet capture page: fields arrive in the query (url, title, quote) and are posted as
// one captured complaint.
import { api, failureText } from "./api.js";
import { bookmarkletPanel } from "./bookmarklet.js";
import { $, busy, setMessage } from "./dom.js";
import { applyRememberedTheme } from "./theme.js";

applyRememberedTheme();
const form = $("[data-capture]");
const out = $("[data-capture-out]");
const query = new URLSearchParams(location.search);
for (const name of ["url", "title", "quote", "note"]) form.elements[name].value = query.get(name) ?? "";
$("[data-bookmarklet-box]").append(...bookmarkletPanel());

form.addEventListener("submit", async (event) => {
  event.preventDefault();
  const values = Object.fromEntries(["url", "title", "quote", "note"].map((name) => [name, form.elements[name].value.trim()]));
  if (!values.quote && !values.title) return setMessage(out, "请至少填写标题或原话。", "error");
  await busy(form.querySelector("button"), async () => {
    try {
      const answer = await api("/api/capture", values);
      setMessage(out, answer.message ?? (answer.added ? "已收录为一条信号，回到主界面即可看到。" : "这条之前已经收录过了。"), "ok");
    } catch (err) {
      setMessage(out, failureText(err, "稍后再试。"), "error");
    }
  });
});
