import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  base: "/",
  define: {
    // The maker's website, the same build setting the desktop host uses (empty when unset).
    __BRACKWEN_WEBSITE_URL__: JSON.stringify(process.env.BRACKWEN_WEBSITE_URL ?? ""),
  },
  build: {
    outDir: "../dist/web",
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
    // Component tests drive React through user events; a loaded CI machine is slow.
    testTimeout: 30_000,
  },
});
