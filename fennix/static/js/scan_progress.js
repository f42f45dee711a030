// The words of a scan's progress: each source's state, how many are done, and durations.

const STATE_WORDS = { waiting: "等待", collecting: "采集中…", skipped: "跳过" };

// 等待 / 采集中… / 完成 12 条 / 失败：原因 / 跳过：原因; a source that brought posts despite a
// failed request says both.
export function sourceStateText(p) {
  if (p.state === "done") {
    const done = `完成 ${Number(p.added) || 0} 条`;
    return p.error ? `${done} · 部分请求失败：${p.error}` : done;
  }
  if (p.state === "failed") return `失败：${p.error || "原因不明，稍后再扫"}`;
  if (p.state === "skipped" && p.error) return `跳过：${p.error}`;
  return STATE_WORDS[p.state] ?? p.state;
}

export function sourcesDone(progress = []) {
  const done = progress.filter((p) => p.state !== "waiting" && p.state !== "collecting").length;
  return `${done}/${progress.length}`;
}

// 45 秒, 3 分 05 秒.
export function duration(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  return s < 60 ? `${s} 秒` : `${Math.floor(s / 60)} 分 ${String(s % 60).padStart(2, "0")} 秒`;
}
