import { test as base, expect } from "@playwright/test";

// Every page gets the host's bridge (`__BRACKWEN__`) before its own scripts
// run, over the test host's WebSocket.
export const hostUrl = (): string => process.env.BRACKWEN_TEST_HOST_URL!;
export const hostToken = (): string => process.env.BRACKWEN_TEST_HOST_TOKEN!;
// The loopback mock AI provider ("http://127.0.0.1:<port>"), shared by every test.
export const mockUrl = (): string => process.env.BRACKWEN_MOCK_PROVIDER_URL!;

/** Queues actions of the mock provider's script format (see tests/support/mock_provider). */
export async function mockScript(actions: unknown): Promise<void> {
  const response = await fetch(`${mockUrl()}/__mock/script`, { method: "POST", body: JSON.stringify(actions) });
  if (!response.ok) throw new Error(`mock provider refused the script: ${await response.text()}`);
}

let bridgeSource: string | undefined;
async function bridge(): Promise<string> {
  if (!bridgeSource) {
    const response = await fetch(new URL("__ipc/bridge.js", hostUrl()));
    bridgeSource = await response.text();
  }
  return bridgeSource;
}

export const test = base.extend({
  page: async ({ page }, use) => {
    const ws = hostUrl().replace(/^http/, "ws") + "__ipc";
    await page.addInitScript({
      content: `(${await bridge()})(${JSON.stringify(hostToken())}, "main", ${JSON.stringify(ws)});`,
    });
    await use(page);
  },
});

export { expect };
