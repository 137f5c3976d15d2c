import http from "node:http";

import { expect, hostToken, hostUrl, test } from "./fixtures";

// The bridge and dispatcher seen from the real embedded page.
test.describe("host bridge", () => {
  test.beforeEach(async ({ page }) => {
    await page.goto(hostUrl());
    await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");
  });

  const invoke = (page: import("@playwright/test").Page, cmd: string, args?: unknown) =>
    page.evaluate(
      async ([c, a]) => {
        try {
          return { ok: true, value: await window.__BRACKWEN__.invoke(c as string, a) };
        } catch (e) {
          return { ok: false, error: e };
        }
      },
      [cmd, args] as const,
    );

  test("a bound command resolves and failures carry the exact texts", async ({ page }) => {
    expect(await invoke(page, "is_portable_distribution")).toEqual({ ok: true, value: false });
    const snapshot = await invoke(page, "ai_read_models_config");
    expect(snapshot.ok).toBe(true);
    expect(Object.keys(snapshot.value as object)).toEqual(["path", "rulesPath", "contents", "settings"]);

    expect(await invoke(page, "foo")).toEqual({ ok: false, error: "Command foo not found" });
    expect(await invoke(page, "ai_write_models_config", {})).toEqual({
      ok: false,
      error: "command ai_write_models_config missing required key contents",
    });
    expect(await invoke(page, "ai_write_models_config", { contents: 5 })).toEqual({
      ok: false,
      error: "invalid args `contents` for command `ai_write_models_config`: invalid type: integer `5`, expected a string",
    });
    expect(await invoke(page, "window.hide")).toEqual({ ok: false, error: "Command window.hide not allowed by ACL" });
    expect(await invoke(page, "tray.set_icon")).toEqual({
      ok: false,
      error: "Operation tray.set_icon is not supported on this platform",
    });
  });

  test("events emitted before a reply arrive before it, in order, per stream", async ({ page }) => {
    const result = await page.evaluate(async () => {
      const seen: Record<string, { seq: number; type: string }[]> = { a: [], b: [] };
      const atReply: Record<string, number> = {};
      const stop = window.__BRACKWEN__.listen("brackwen-ai-stream", (e: { payload: { streamId: string; event: { seq: number; type: string } } }) => {
        seen[e.payload.streamId].push(e.payload.event);
      });
      await Promise.all(
        ["a", "b"].map((id) =>
          window.__BRACKWEN__.invoke("test_emit", { streamId: id, count: 500 }).then(() => {
            atReply[id] = seen[id].length;
          }),
        ),
      );
      stop();
      return { seen, atReply };
    });
    for (const id of ["a", "b"]) {
      expect(result.atReply[id]).toBe(500);
      expect(result.seen[id].map((e) => e.seq)).toEqual([...Array(500).keys()]);
      expect(result.seen[id].at(-1)!.type).toBe("done");
    }
  });

  test("a 50 MiB binary reply arrives whole, once", async ({ page }) => {
    const urls: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/__ipc/bytes/")) urls.push(r.url());
    });
    const size = 50 * 1024 * 1024;
    const check = await page.evaluate(async (n) => {
      const buffer = (await window.__BRACKWEN__.invoke("test_bytes", { size: n })) as ArrayBuffer;
      const bytes = new Uint8Array(buffer);
      let bad = -1;
      for (let i = 0; i < bytes.length; i++) {
        if (bytes[i] !== ((i * 131 + 7) & 0xff)) { bad = i; break; }
      }
      return { isArrayBuffer: buffer instanceof ArrayBuffer, length: bytes.length, bad };
    }, size);
    expect(check).toEqual({ isArrayBuffer: true, length: size, bad: -1 });
    expect(urls).toHaveLength(1);
    const again = await page.evaluate((u) => fetch(u).then((r) => r.status), urls[0]);
    expect(again).toBe(404);
  });

  test("a socket with a wrong token is closed without an answer", async ({ page }) => {
    const ws = hostUrl().replace(/^http/, "ws") + "__ipc?token=wrong";
    const outcome = await page.evaluate(
      (url) =>
        new Promise<{ code: number; messages: number }>((resolve) => {
          const socket = new WebSocket(url);
          let messages = 0;
          socket.onmessage = () => messages++;
          socket.onopen = () =>
            socket.send(JSON.stringify({ t: "invoke", id: 1, cmd: "is_portable_distribution", args: {}, tok: "wrong", label: "main" }));
          socket.onclose = (e) => resolve({ code: e.code, messages });
        }),
      ws,
    );
    // Closed by the host (a policy violation, or abnormal when the close races
    // the client's first message), and never answered.
    expect([1006, 1008]).toContain(outcome.code);
    expect(outcome.messages).toBe(0);
  });
});

test("an upgrade from another Origin is refused", async () => {
  const url = new URL(`__ipc?token=${hostToken()}`, hostUrl());
  const status = await new Promise<number>((resolve, reject) => {
    const request = http.request(url, {
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
        Origin: "http://evil.example",
      },
    });
    request.on("response", (r) => { resolve(r.statusCode ?? 0); r.resume(); });
    request.on("upgrade", (r, socket) => { socket.destroy(); resolve(r.statusCode ?? 101); });
    request.on("error", reject);
    request.end();
  });
  expect(status).not.toBe(101);
  expect(status).toBeGreaterThanOrEqual(400);
});

declare global {
  interface Window {
    __BRACKWEN__: {
      label: string;
      invoke(cmd: string, args?: unknown): Promise<unknown>;
      listen(name: string, handler: (e: any) => void): () => void; // eslint-disable-line @typescript-eslint/no-explicit-any
    };
  }
}
