import { defineConfig } from "vite";

// Built by bench/token-estimate.sh into a Node script of its own.
export default defineConfig({
  root: import.meta.dirname,
  build: {
    ssr: "bench.ts",
    target: "node20",
    emptyOutDir: true,
    outDir: process.env.BRACKWEN_BENCH_OUT ?? "dist",
    rollupOptions: { output: { entryFileNames: "bench.mjs" } },
  },
});
