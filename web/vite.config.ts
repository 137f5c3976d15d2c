import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { pdfjsAssets } from "./scripts/vite-pdfjs-assets.ts";

// Deployment values baked into the page. The CMake build passes its own
// values (cmake/BrackwenWeb.cmake) and its own output folder (<build>/web); a
// build by hand takes them from the shell and writes dist/web. The default
// key is always empty.
const buildValue = (name: string, fallback: string): string => JSON.stringify(process.env[name] ?? fallback);

// The program version is the CMake project's; the build date is the build's
// time, or SOURCE_DATE_EPOCH for a reproducible build.
const appVersion = (): string => {
  const cmake = readFileSync(fileURLToPath(new URL("../CMakeLists.txt", import.meta.url)), "utf8");
  return /project\(\s*Brackwen\s+VERSION\s+([0-9A-Za-z.+-]+)/.exec(cmake)?.[1] ?? "0.0.0";
};
const buildDate = (): string => {
  const epoch = Number(process.env.SOURCE_DATE_EPOCH);
  return (Number.isFinite(epoch) && process.env.SOURCE_DATE_EPOCH ? new Date(epoch * 1000) : new Date()).toISOString();
};

// The file a package names for workers: its root export's "worker" condition,
// read from its own package.json. Null for a relative or subpath import, or a
// package that names no worker form.
const workerForm = (source: string): string | null => {
  if (!/^(@[^/]+\/)?[^./@][^/]*$/.test(source)) return null;
  const folder = new URL(`./node_modules/${source}/`, import.meta.url);
  let exports: unknown;
  try {
    exports = (JSON.parse(readFileSync(new URL("package.json", folder), "utf8")) as { exports?: unknown }).exports;
  } catch {
    return null;
  }
  const root = exports !== null && typeof exports === "object" && "." in exports ? (exports as Record<string, unknown>)["."] : exports;
  const target = root !== null && typeof root === "object" ? (root as Record<string, unknown>).worker : undefined;
  return typeof target === "string" ? fileURLToPath(new URL(target, folder)) : null;
};

export default defineConfig({
  plugins: [react(), pdfjsAssets()],
  base: "/",
  define: {
    // The maker's website, the same build value the desktop host uses (empty when unset).
    __BRACKWEN_WEBSITE_URL__: buildValue("BRACKWEN_WEBSITE_URL", ""),
    __BRACKWEN_DEFAULT_AI_BASE_URL__: buildValue("BRACKWEN_DEFAULT_AI_BASE_URL", "https://api.brackwen.invalid/v1"),
    __BRACKWEN_DEFAULT_AI_API_KEY__: buildValue("BRACKWEN_DEFAULT_AI_API_KEY", ""),
    __BRACKWEN_DEEPSEEK_API_BASE_URL__: buildValue("BRACKWEN_DEEPSEEK_API_BASE_URL", "https://api.deepseek.com/v1"),
    __BRACKWEN_APP_VERSION__: JSON.stringify(appVersion()),
    __BRACKWEN_BUILD_DATE__: JSON.stringify(buildDate()),
    __BRACKWEN_REMOTE_AGENT_URL__: buildValue("BRACKWEN_REMOTE_AGENT_URL", ""),
    __BRACKWEN_REMOTE_AGENT_FORMER_URLS__: buildValue("BRACKWEN_REMOTE_AGENT_FORMER_URLS", ""),
    __BRACKWEN_REMOTE_AGENT_COMPANY__: buildValue("BRACKWEN_REMOTE_AGENT_COMPANY", ""),
  },
  worker: {
    // A worker has no document: a package that exports a "worker" form is
    // taken in that form there, ahead of its browser form, which may work
    // through the DOM (the Markdown parser's entity decoder makes an element,
    // its HTML parser a DOMParser). The browser forms stopped the parser's
    // worker at its first line, leaving every answer to be parsed on the
    // page's thread.
    plugins: () => [
      {
        name: "worker-package-forms",
        enforce: "pre",
        resolveId: (source) => workerForm(source),
      },
    ],
  },
  build: {
    outDir: process.env.BRACKWEN_WEB_OUT_DIR ?? "../dist/web",
    emptyOutDir: true,
    target: "es2022",
  },
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // The XML grammar module is built from vendored sources before the grammar tests load it.
    globalSetup: ["./scripts/vitest-global-setup.mjs"],
    // Component tests drive React through user events; a loaded CI machine is slow.
    testTimeout: 30_000,
  },
});
