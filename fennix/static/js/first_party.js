// 一手证据: what the owner's own validation loop collected for a card (landing-page leads, the
// experiment's replies and prepayments), shown before the scraped evidence and counted apart
// from it. The server sends it as `first_party` on a card; a site visitor's cards carry none.
import { el, outLink } from "./dom.js";
import { cut } from "./format.js";

export const MARK = "一手证据";

export const firstParty = (card) => (card?.first_party && typeof card.first_party === "object" ? card.first_party : null);

// Leads and prepayments: the pieces of first-party evidence a count shows.
export const firstPartyCount = (card) => {
  const fp = firstParty(card);
  return fp ? (Number(fp.leads) || 0) + (Number(fp.prepays) || 0) : 0;
};

export function firstPartyChip(card) {
  const fp = firstParty(card);
  if (!fp) return null;
  return el("span", { class: "chip first-party-chip", title: fp.summary ?? "", text: `${MARK} ${firstPartyCount(card)}` });
}

// The card page's block: the summary, the warning, the experiment's dated lines and the leads as
// signals (never a contact: the server leaves it out).
export function firstPartyBlock(card) {
  const fp = firstParty(card);
  if (!fp) return null;
  const signals = Array.isArray(fp.signals) ? fp.signals : [];
  const lines = Array.isArray(fp.lines) ? fp.lines : [];
  return el("section", { class: "card first-party", "aria-labelledby": "first-party-title" },
    el("h2", { id: "first-party-title" }, el("span", { class: "chip first-party-chip", text: MARK }), " 验证得来的证据"),
    el("p", { text: `${fp.summary ?? ""}；另有 ${Number(fp.replies) || 0} 条回复。这些来自你自己的落地页和验证实验，单独计数，不算进抓取的公开信号。` }),
    fp.warning ? el("p", { class: "message", "data-kind": "warn", text: fp.warning }) : null,
    lines.length ? el("ul", { class: "evidence" }, ...lines.map((line) =>
      el("li", {}, el("span", { class: "chip first-party-chip", text: MARK }), ` ${line.text ?? ""}`,
        line.date ? el("span", { class: "muted small", text: ` · ${line.date}` }) : null))) : null,
    signals.length ? el("ol", { class: "evidence" }, ...signals.map((sig) =>
      el("li", {}, el("span", { class: `money money-${sig.money_level}`, text: sig.money_signal ?? "" }), " ",
        sig.quote ? el("q", { text: cut(sig.quote, 240) }) : el("span", { class: "muted", text: "（没写场景）" }),
        el("span", { class: "muted small", text: ` · ${sig.platform ?? ""} · ${sig.date ?? ""} ` }),
        outLink(sig.url, "落地页 ↗")))) : null);
}

// Over a list of cards: {cards, leads, deposits, prepays}.
export function firstPartyTotals(cards) {
  const totals = { cards: 0, leads: 0, deposits: 0, prepays: 0 };
  for (const card of cards) {
    const fp = firstParty(card);
    if (!fp) continue;
    totals.cards += 1;
    for (const key of ["leads", "deposits", "prepays"]) totals[key] += Number(fp[key]) || 0;
  }
  return totals;
}

// The daily conclusion's part: the cards whose own validation says the most about paying.
export function firstPartyDaily(items) {
  if (!Array.isArray(items) || !items.length) return null;
  return el("div", { class: "first-party", "data-daily-first-party": true },
    el("h3", {}, el("span", { class: "chip first-party-chip", text: MARK }), " 你自己验证得来的（不算抓取信号）"),
    el("ul", {}, ...items.map((item) => el("li", {},
      el("a", { href: `#/card/${encodeURIComponent(item.id ?? "")}`, text: item.name ?? "" }), ` ${item.summary ?? ""}`,
      item.warning ? el("p", { class: "message", "data-kind": "warn", text: item.warning }) : null))));
}
