// The running-program page: shows which instance answers, and stops it on request.
const $ = (sel) => document.querySelector(sel);

async function getJson(url, options) {
  const res = await fetch(url, options);
  return res.json();
}

async function showStatus() {
  try {
    const ping = await getJson("/api/ping");
    $("[data-version]").textContent = ping.version;
    $("[data-status]").textContent = `${ping.name} 已在本机启动。`;
  } catch (err) {
    $("[data-status]").textContent = "连不上本地服务：请确认程序窗口还开着，然后刷新本页。";
    return;
  }
  try {
    const boot = await getJson("/api/bootstrap");
    if (boot.app) $("[data-datadir]").textContent = boot.app.data_dir;
    if (boot.stats) {
      $("[data-signals]").textContent = boot.stats.signals ?? "—";
      $("[data-opps]").textContent = boot.stats.opportunities ?? "—";
    }
  } catch (err) {
    // The first-screen data is optional on this page.
  }
}

async function quit() {
  if (!confirm("确定要结束 Tolvane 吗？")) return;
  try {
    await getJson("/api/shutdown", { method: "POST" });
    $("[data-status]").textContent = "已退出。可以关闭这个页面了。";
  } catch (err) {
    $("[data-status]").textContent = "退出请求没有送达：程序可能已经结束了。";
  }
}

document.querySelector("[data-action=quit]").addEventListener("click", quit);
showStatus();
