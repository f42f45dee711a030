// The one state object of the page: the first-screen payload and who wants to hear when it changes.
import { api } from "./api.js";

export const state = { boot: null, stopped: false };

const listeners = new Set();

export function onBoot(listener) {
  listeners.add(listener);
}

export async function loadBoot() {
  state.boot = await api("/api/bootstrap");
  for (const listener of listeners) listener(state.boot);
  return state.boot;
}

// The twelve-week trends of the cards and themes, fetched once per first-screen load.
let trends = { boot: null, answer: null };
export function loadTrends() {
  if (trends.boot !== state.boot || !trends.answer) {
    const answer = api("/api/trends");
    trends = { boot: state.boot, answer };
    answer.catch(() => {
      if (trends.answer === answer) trends.answer = null;
    });
  }
  return trends.answer;
}

export const settings = () => state.boot?.settings ?? {};
// In site mode the settings are the owner's; a visitor keeps their own choices in the browser.
export const siteMode = () => state.boot?.site_mode === true;
export const isVisitor = () => siteMode() && state.boot?.owner_view !== true;
export const cards = () => state.boot?.opportunities ?? [];
export const findCard = (id) => cards().find((card) => String(card.id) === String(id));

// Settings are saved through one route; the answer carries every setting back.
export async function saveSettings(values) {
  const answer = await api("/api/settings", { settings: values });
  if (state.boot) state.boot.settings = answer.settings ?? { ...state.boot.settings, ...values };
  return answer;
}
