import { defineConfig } from "@playwright/test";

// Browser tests against the real backend through brackwen-test-host, in
// Debian's Chromium (never a downloaded browser).
export default defineConfig({
  testDir: ".",
  testMatch: "**/*.spec.ts",
  globalSetup: "./global-setup.ts",
  timeout: 60_000,
  // The host under test is the sanitizer build, and an agent turn through it
  // can take several seconds on a machine of two cores that also runs the
  // other worker's test.
  expect: { timeout: 15_000 },
  workers: 2,
  retries: 0,
  reporter: [["list"]],
  // The hostile-answer tests bound how long the page may hold a click while
  // it draws megabytes; on a machine of two cores the other worker's test
  // takes half of it. run.sh runs them on their own, one at a time, after
  // the rest.
  projects: [
    { name: "main", testIgnore: "agent-render-bounds.spec.ts" },
    { name: "alone", testMatch: "agent-render-bounds.spec.ts" },
  ],
  use: {
    browserName: "chromium",
    headless: true,
    launchOptions: {
      executablePath: process.env.BRACKWEN_CHROMIUM ?? "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        "--disable-quic",
      ],
    },
  },
});
