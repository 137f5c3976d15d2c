import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// Built by bench/desktop_host/measure.sh into the benchmark's build tree and
// served by the benchmark host under /__foundation/.
export default defineConfig({
  root: import.meta.dirname,
  plugins: [react()],
  base: "/__foundation/",
  build: { target: "es2022", emptyOutDir: true },
});
