import { defineConfig } from "@playwright/test";

// The browser-test runner's self-test (scripts/check-test-runner.sh) copies
// this folder to scratch, plants a fault in the copy and runs
// tests/e2e/run.sh on it. The projects are named as in tests/e2e; no test
// opens a browser.
export default defineConfig({
  testDir: ".",
  testMatch: "**/*.spec.ts",
  globalSetup: "./global-setup.ts",
  reporter: [["list"]],
  projects: [
    { name: "main", testIgnore: "alone.spec.ts" },
    { name: "alone", testMatch: "alone.spec.ts" },
  ],
});
