// Dark and light themes swap the values of the same CSS variables; the accent is one more variable.
import { isVisitor, saveSettings, settings } from "./state.js";
import { setStatus } from "./dom.js";
import { failureText } from "./api.js";

export const THEMES = { dark: "深色", light: "浅色" };

// Pages that do not load the settings (the capture page) take the theme the interface last showed.
const REMEMBERED = "tolvane-theme";

export function applyTheme(theme, accent) {
  const root = document.documentElement;
  root.dataset.theme = THEMES[theme] ? theme : "dark";
  if (/^#[0-9a-f]{6}$/i.test(accent ?? "")) root.style.setProperty("--accent", accent);
  else root.style.removeProperty("--accent");
  try {
    localStorage.setItem(REMEMBERED, JSON.stringify({ theme, accent }));
  } catch {
    // Storage turned off: the capture page keeps the dark theme.
  }
}

function remembered() {
  try {
    return JSON.parse(localStorage.getItem(REMEMBERED) ?? "{}") ?? {};
  } catch {
    return {};  // nothing usable stored: the default theme stays
  }
}

export function applyRememberedTheme() {
  const { theme, accent } = remembered();
  applyTheme(theme, accent);
}

// The theme of the settings; a site visitor's own last choice before the owner's.
export function applySettingsTheme(values) {
  applyTheme((isVisitor() && remembered().theme) || values.theme, values.accent);
}

export async function toggleTheme() {
  const next = document.documentElement.dataset.theme === "light" ? "dark" : "light";
  applyTheme(next, settings().accent);
  if (isVisitor()) return;  // remembered by this browser only
  try {
    await saveSettings({ theme: next });
  } catch (err) {
    setStatus(failureText(err, "主题只在本次生效，可以稍后在设置里再保存。"), "error");
  }
}
