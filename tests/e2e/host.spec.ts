import http from "node:http";

import type { Page } from "@playwright/test";

import { expect, hostToken, hostUrl, mockProvidersFile, mockScript, mockUrl, test, invokeResult, uniqueMarker } from "./fixtures";

// The bridge and dispatcher seen from the real embedded page.
test.describe("host bridge", () => {
  test.beforeEach(async ({ page }) => {
    await page.goto(hostUrl());
    await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");
  });

  const invoke = invokeResult;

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

  // The user's provider settings (in the test's own user directory) point at
  // the mock; a request carries them as the interface sends them.
  async function mockRequestConfig(page: Page) {
    const baseUrl = `${mockUrl()}/v1`;
    const providers = mockProvidersFile(baseUrl);
    const written = await invoke(page, "ai_write_models_config", { contents: JSON.stringify(providers, null, 2) });
    expect(written.ok, JSON.stringify(written)).toBe(true);
    const snapshot = await invoke(page, "ai_read_models_config");
    const settings = (snapshot.value as { settings: { mode: string; baseUrl: string; apiKey: string; model: string } })
      .settings;
    expect(settings).toMatchObject({ mode: "user_key", baseUrl, model: "mock-model" });
    return {
      mode: settings.mode,
      baseUrl: settings.baseUrl,
      apiKey: settings.apiKey,
      model: settings.model,
      selectedProviderId: providers.selectedProviderId,
      selectedModelId: providers.selectedModelId,
      providers: [{ id: "provider-mock", type: "openai-chat", models: [{ id: "mock-model" }] }],
    };
  }

  const askRequest = (run: { sessionId: string; streamId: string; marker: string }, config: object) => ({
    sessionId: run.sessionId,
    streamId: run.streamId,
    message: `Answer with the scripted text (${run.marker})`,
    // Ask mode: a plain answer, no tools.
    mode: "ask",
    locale: "en-US",
    config,
    context: {},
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

  test("two generations against the mock provider stream their own events before their replies", async ({ page }) => {
    // Each run asks something only its script answers; the answers come in
    // small pieces with pauses, so that the two streams overlap.
    const runs = ["alpha", "beta"].map((name) => {
      const marker = `e2e-${name}-${Date.now()}-${Math.random().toString(36).slice(2)}`;
      return {
        marker,
        sessionId: `session-${marker}`,
        streamId: `stream-${marker}`,
        pieces: Array.from({ length: 12 }, (_, i) => `${name} piece ${i}; `),
      };
    });
    for (const run of runs) {
      await mockScript({
        route: "any",
        when: run.marker,
        times: 0,
        turn: {
          text: run.pieces,
          usage: { input: 12, output: 24 },
          cuts: Array.from({ length: 60 }, (_, i) => (i + 1) * 120),
          pieceDelayMs: 60,
        },
      });
    }
    const config = await mockRequestConfig(page);
    const requests = runs.map((run) => askRequest(run, config));

    const result = await page.evaluate(async (reqs) => {
      type Payload = { streamId: string; event: { type: string; sessionId?: string; text?: string } };
      // The events of both streams in arrival order (the test host sends
      // every event to every page, those of other tests included).
      const ids = reqs.map((r) => r.streamId);
      const arrivals: Payload[] = [];
      const stop = window.__BRACKWEN__.listen("brackwen-ai-stream", (e: { payload: Payload }) => {
        if (ids.includes(e.payload.streamId)) arrivals.push(e.payload);
      });
      const outcomes = await Promise.all(
        reqs.map((request) =>
          window.__BRACKWEN__.invoke("ai_generate_response", { request }).then(
            (reply) => ({
              ok: true,
              reply,
              seenAtReply: arrivals.filter((a) => a.streamId === request.streamId).length,
            }),
            (error) => ({ ok: false, error, reply: null as unknown, seenAtReply: 0 }),
          ),
        ),
      );
      stop();
      return { arrivals, outcomes };
    }, requests);

    const streamIds = runs.map((run) => run.streamId);
    runs.forEach((run, index) => {
      const outcome = result.outcomes[index];
      expect(outcome, JSON.stringify(outcome)).toMatchObject({ ok: true });
      const reply = outcome.reply as { sessionId: string; events: { type: string; sessionId: string; text?: string }[] };
      expect(reply.sessionId).toBe(run.sessionId);
      const mine = result.arrivals.filter((a) => a.streamId === run.streamId).map((a) => a.event);
      // Every event reached the page before the reply, in the order the
      // reply lists them, and "done" came last.
      expect(outcome.seenAtReply).toBe(mine.length);
      expect(mine).toEqual(reply.events);
      expect(mine.length).toBeGreaterThan(2);
      expect(mine.at(-1)!.type).toBe("done");
      expect(mine.filter((e) => e.type === "done")).toHaveLength(1);
      expect(mine.every((e) => e.sessionId === run.sessionId)).toBe(true);
      const text = mine
        .filter((e) => e.type === "delta")
        .map((e) => e.text ?? "")
        .join("");
      expect(text).toBe(run.pieces.join(""));
    });
    // The two streams overlapped: each one's first event came before the
    // other's last.
    const position = (streamId: string, type?: string) =>
      result.arrivals.findIndex((a) => a.streamId === streamId && (!type || a.event.type === type));
    const [a, b] = streamIds;
    expect(position(b)).toBeLessThan(position(a, "done"));
    expect(position(a)).toBeLessThan(position(b, "done"));
  });

  test("a generation's events cross the socket once, and its reply still lists them all", async ({ page }) => {
    const marker = uniqueMarker("once");
    const run = { marker, sessionId: `session-${marker}`, streamId: `stream-${marker}` };
    const pieces = Array.from({ length: 6 }, (_, i) => `piece ${i} of ${marker}; `);
    await mockScript({ route: "any", when: marker, turn: { text: pieces } });
    const config = await mockRequestConfig(page);
    // Everything the host sends this page, from a fresh socket on.
    const received: string[] = [];
    page.on("websocket", (socket) => socket.on("framereceived", (frame) => received.push(String(frame.payload))));
    await page.reload();
    await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");

    const result = await page.evaluate(async (request) => {
      type Payload = { streamId: string; event: { type: string; text?: string } };
      const arrivals: Payload["event"][] = [];
      const stop = window.__BRACKWEN__.listen("brackwen-ai-stream", (e: { payload: Payload }) => {
        if (e.payload.streamId === request.streamId) arrivals.push(e.payload.event);
      });
      try {
        const reply = (await window.__BRACKWEN__.invoke("ai_generate_response", { request })) as { events: unknown[] };
        return { arrivals, reply };
      } finally {
        stop();
      }
    }, askRequest(run, config));

    expect(result.arrivals.at(-1)?.type).toBe("done");
    expect(result.reply.events).toEqual(result.arrivals);
    // On the socket each event went once, as an event message, and the reply
    // only named them.
    type Message = { t: string; name?: string; payload?: { streamId?: string }; v?: unknown };
    const messages = received.flatMap((frame) => JSON.parse(frame) as Message[]);
    const events = messages.filter((m) => m.t === "event" && m.name === "brackwen-ai-stream" && m.payload?.streamId === run.streamId);
    expect(events).toHaveLength(result.arrivals.length);
    const replies = messages.filter((m) => m.t === "reply" && JSON.stringify(m.v ?? null).includes(run.sessionId));
    expect(replies.map((m) => m.v)).toEqual([
      { sessionId: run.sessionId, events: [{ $streamed: { streamId: run.streamId, count: result.arrivals.length } }] },
    ]);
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
