// Labels and number formats shared by the screens.
import { LABELS, label } from "./labels.js";

export { label };
// The four verdicts a card can have; "unknown" is the word for none of them.
export const VERDICT_LABELS = Object.fromEntries(Object.entries(LABELS.verdict ?? {}).filter(([code]) => code !== "unknown"));
export const GRADE_LABELS = LABELS.grade ?? {};
export const MONEY_LABELS = LABELS.money ?? {};
export const REGION_LABELS = { cn: label("market", "cn", "国内"), intl: label("market", "intl", "国外") };
export const SIGNAL_STATUS = { new: "新", starred: "已收藏", done: "已处理", ignored: "忽略" };
export const CARD_STATUS = ["待验证", "验证中", "已开工", "已放弃"];
export const SCORE_KEYS = [
  ["pay_willingness", "付费意愿", 20],
  ["supply_gap", "供给缺口", 15],
  ["pain_frequency", "痛点频率", 15],
  ["solo_feasibility", "单人可行", 15],
  ["ai_leverage", "AI 杠杆", 10],
  ["moat", "护城河", 10],
  ["speed_to_cash", "到账速度", 10],
  ["distribution", "分发渠道", 5],
];
export const GRADES = ["S", "A", "B", "C"];

// At most `limit` characters and "…": cut as the server shortens text, after a sentence end or
// before a clause break in the last third, never inside a Latin word or number.
export function cut(text, limit) {
  const chars = [...String(text ?? "")];
  if (chars.length <= limit) return chars.join("");
  const word = (c) => /^[A-Za-z0-9]$/.test(c ?? "");
  let at = limit;
  let clause = 0;
  for (let k = limit; k >= limit - Math.floor(limit / 3) && k > 0; k--) {
    if ("。！？；!?;".includes(chars[k - 1])) {
      at = k;
      clause = 0;
      break;
    }
    if (!clause && "，、：,: \t\n".includes(chars[k - 1])) clause = k - 1;
  }
  if (at === limit && clause) at = clause;
  while (at > 0 && word(chars[at - 1]) && word(chars[at])) at--;
  if (at === 0) at = limit;
  while (at > 0 && "，、：,: \t\n".includes(chars[at - 1])) at--;
  return `${chars.slice(0, at).join("")}…`;
}

export function number(value) {
  return Number.isFinite(Number(value)) && value !== "" && value !== null ? Number(value).toLocaleString("zh-CN") : "—";
}

export function score(value) {
  return Number.isFinite(Number(value)) ? `${Number(value).toFixed(1)} 分` : "未评分";
}

export const verdictOf = (card) => card.final_verdict || card.verdict || "";
export const cardName = (card) => card.name_zh || card.name || "未命名机会";
export const signalHeading = (signal) => signal.title || signal.quote_zh || signal.quote || "（无标题）";
