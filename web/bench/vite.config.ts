import { resolve } from "node:path";
import { defineConfig } from "vite";

// Builds one bench folder (BRACKWEN_BENCH_NAME, beside this file) into a Node
// script of its own; bench/*.sh pass the folder and the output directory.
const name = process.env.BRACKWEN_BENCH_NAME;
if (!name) throw new Error("BRACKWEN_BENCH_NAME names the bench folder to build");

export default defineConfig({
  root: resolve(import.meta.dirname, name),
  build: {
    ssr: "bench.ts",
    target: "node20",
    emptyOutDir: true,
    outDir: process.env.BRACKWEN_BENCH_OUT ?? "dist",
    rollupOptions: { output: { entryFileNames: "bench.mjs" } },
  },
});
