import { defineConfig } from "vite";

// The bridge script the hosts inject into the page (src/platform/bridge/injected),
// built after the page into the same folder as one classic script,
// bridge/host-bridge.js, that defines `brackwenBridge`. The host embeds it
// with the page's assets.
export default defineConfig({
  publicDir: false,
  build: {
    outDir: process.env.BRACKWEN_WEB_OUT_DIR ?? "../dist/web",
    emptyOutDir: false,
    target: "es2022",
    lib: {
      entry: "src/platform/bridge/injected/entry.ts",
      formats: ["iife"],
      name: "brackwenBridge",
      fileName: () => "bridge/host-bridge.js",
    },
  },
});
