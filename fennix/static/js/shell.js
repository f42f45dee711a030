// Ending the program from the page; on the site, leaving the workbench.
import { api } from "./api.js";
import { $$, setStatus } from "./dom.js";
import { siteMode, state } from "./state.js";

export async function quit() {
  if (siteMode()) {
    location.assign("/");
    return;
  }
  if (!confirm("确定要结束 Tolvane 吗？")) return;
  try {
    await api("/api/shutdown", {});
  } catch {
    setStatus("退出请求没有送达：程序可能已经结束了。可以关闭这个页面。", "error");
    return;
  }
  state.stopped = true;
  for (const button of $$("button")) button.disabled = true;
  setStatus("已退出。可以关闭这个页面了。", "ok");
}
