import { test as base, expect } from "@playwright/test";

// Every page gets the host's bridge (`__BRACKWEN__`) before its own scripts
// run, over the test host's WebSocket.
export const hostUrl = (): string => process.env.BRACKWEN_TEST_HOST_URL!;
export const hostToken = (): string => process.env.BRACKWEN_TEST_HOST_TOKEN!;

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
