import { existsSync } from "node:fs";
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// Builds one bench folder (BRACKWEN_BENCH_NAME, beside this file) into a Node
// script of its own, or, when the folder holds an index.html, into a page
// that bench/*.sh serve to a browser; bench/*.sh pass the folder and the
// output directory.
const name = process.env.BRACKWEN_BENCH_NAME;
if (!name) throw new Error("BRACKWEN_BENCH_NAME names the bench folder to build");
const root = resolve(import.meta.dirname, name);
const outDir = process.env.BRACKWEN_BENCH_OUT ?? "dist";

export default defineConfig(
  existsSync(resolve(root, "index.html"))
    ? {
        root,
        base: "./",
        plugins: [react()],
        build: { target: "es2022", emptyOutDir: true, outDir, minify: process.env.BRACKWEN_BENCH_MINIFY !== "0" },
      }
    : {
        root,
        build: {
          ssr: "bench.ts",
          target: "node20",
          emptyOutDir: true,
          outDir,
          rollupOptions: { output: { entryFileNames: "bench.mjs" } },
        },
      },
);
