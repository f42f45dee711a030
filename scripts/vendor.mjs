// Copies the browser interface's third-party scripts from node_modules into
// fennix/static/assets/vendor/, where the page loads them (run by `npm ci`).
import { cpSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const modules = join(root, "node_modules");
const vendor = join(root, "fennix", "static", "assets", "vendor");

// [file below node_modules, name below vendor/]
const FILES = [
  ["marked/lib/marked.esm.js", "marked/marked.esm.js"],
  ["marked/LICENSE.md", "marked/LICENSE.md"],
  ["dompurify/dist/purify.es.mjs", "dompurify/purify.es.mjs"],
  ["dompurify/LICENSE", "dompurify/LICENSE"],
  ["chart.js/dist/chart.js", "chart.js/chart.js"],
  ["chart.js/dist/chunks/helpers.dataset.js", "chart.js/chunks/helpers.dataset.js"],
  ["chart.js/LICENSE.md", "chart.js/LICENSE.md"],
  ["@kurkle/color/dist/color.esm.js", "kurkle-color/color.esm.js"],
  ["@kurkle/color/LICENSE", "kurkle-color/LICENSE"],
];

rmSync(vendor, { recursive: true, force: true });
for (const [from, to] of FILES) {
  mkdirSync(dirname(join(vendor, to)), { recursive: true });
  cpSync(join(modules, from), join(vendor, to));
}
console.log(`vendor: ${FILES.length} files copied into ${vendor}`);
