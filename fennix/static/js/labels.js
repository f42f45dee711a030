// The Chinese words for the codes the records carry (money levels, markets, sources, scan modes,
// verdicts), read once from the program's own table so that every screen says the same.
import { api } from "./api.js";

let table = {};
try {
  table = (await api("/api/labels")).labels ?? {};
} catch {
  // Without the table each screen shows its own fallback word, never the code.
}

export const LABELS = table;

export const label = (kind, code, fallback) => LABELS[kind]?.[code] ?? fallback;
