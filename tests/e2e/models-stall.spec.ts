import type { ChildProcess } from "node:child_process";
import { spawn } from "node:child_process";
import path from "node:path";

import { expect, test } from "./fixtures";
import { buildDir, firstLine, stopProcess } from "./test-host";

// Fetching a provider's models is a synchronous command whose request can
// take half a minute. It answers from the backend's blocking pool, so the
// other commands of the page keep answering while a provider holds /models.
// The mock here is a private one: a stalled /models of the shared mock
// could be taken by another test's fetch, and stopping it is what releases
// the stall.

type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };
type Probe = { order: string[]; fetch?: Promise<Outcome> };
declare global {
  interface Window {
    __stallProbe?: Probe;
  }
}

let mock: ChildProcess;
let mockUrl = "";

test.beforeAll(async () => {
  mock = spawn(path.join(buildDir(), "bin", "tests", "mock-provider"), ["--port", "0"], {
    env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
    stdio: ["ignore", "pipe", "ignore"],
  });
  mockUrl = `http://127.0.0.1:${await firstLine(mock, "mock-provider")}`;
});

test.afterAll(async () => {
  await stopProcess(mock);
});

test("the settings keep answering while the provider stalls /models, and the fetch answers once when released", async ({
  hostPage: page,
  privateHost,
}) => {
  const script = await fetch(`${mockUrl}/__mock/script`, {
    method: "POST",
    body: JSON.stringify({ route: "models", times: 1, raw: { stallBeforeHead: true } }),
  });
  expect(script.ok).toBe(true);
  await page.goto(privateHost.url);
  await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");

  await page.evaluate((baseUrl) => {
    const probe: Probe = { order: [] };
    window.__stallProbe = probe;
    probe.fetch = window.__BRACKWEN__.invoke("ai_fetch_provider_models", { baseUrl, apiKey: "sk-test" }).then(
      (value: unknown): Outcome => {
        probe.order.push("models");
        return { ok: true, value };
      },
      (error: unknown): Outcome => {
        probe.order.push("models");
        return { ok: false, error };
      },
    );
  }, `${mockUrl}/v1`);
  // The request has reached the mock, which holds it without an answer.
  await expect
    .poll(async () => {
      const recorded = (await (await fetch(`${mockUrl}/__mock/requests`)).json()) as { method: string; target: string }[];
      return recorded.map((request) => `${request.method} ${request.target}`);
    })
    .toEqual(["GET /v1/models"]);

  // Reading the settings answers meanwhile, twice over.
  await page.evaluate(() => {
    const probe = window.__stallProbe!;
    for (const name of ["config", "config again"]) {
      void window.__BRACKWEN__.invoke("ai_read_models_config").then((snapshot) => {
        const file = (snapshot as { path: string }).path;
        probe.order.push(file.endsWith("providers.json") ? name : `unexpected ${file}`);
      });
    }
  });
  await expect.poll(() => page.evaluate(() => window.__stallProbe!.order)).toEqual(["config", "config again"]);

  // Stopping the mock closes the held connection: the fetch then fails with
  // the provider client's own text, after everything else.
  await stopProcess(mock);
  const outcome = await page.evaluate(() => window.__stallProbe!.fetch!);
  expect(outcome.ok).toBe(false);
  expect(outcome.ok ? "" : String(outcome.error)).toMatch(/^Unable to (connect to|read) provider/);
  expect(await page.evaluate(() => window.__stallProbe!.order)).toEqual(["config", "config again", "models"]);
});
