import { mkdtempSync, openSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";

import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { hostEnvironment, startTestHost, stopProcess, type StartedHost } from "./test-host";

// Hostile input on the test host's WebSocket bridge: every envelope that
// names a usable id is answered with an error, envelopes without one are
// dropped with a bounded number of log lines, and sockets with a repeated
// token or a foreign Host are refused. A private host, so its log is ours.
type Reply = { t: string; id: unknown; ok: boolean; e?: string; v?: unknown };

let host: StartedHost;
let home: string;
let logFile: string;

test.beforeAll(async () => {
  home = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-bridge-input-"));
  logFile = path.join(home, "host.log");
  host = await startTestHost({
    userDir: path.join(home, "bw"),
    env: hostEnvironment(home),
    stderr: openSync(logFile, "w"),
  });
});

test.afterAll(async () => {
  await stopProcess(host.child);
  rmSync(home, { recursive: true, force: true });
});

// Sends raw texts on a fresh socket (token in the address) and collects the
// replies until `expected` ids were answered or the socket closed.
async function exchange(page: Page, texts: string[], expected: unknown[], query = `token=${host.token}`): Promise<{
  replies: Reply[];
  closed: number | null;
}> {
  const url = `${host.url.replace(/^http/, "ws")}__ipc?${query}`;
  return page.evaluate(
    ([u, t, want]) =>
      new Promise((resolve) => {
        const replies: Reply[] = [];
        const socket = new WebSocket(u);
        const done = (closed: number | null) => resolve({ replies, closed });
        const answered = () => want.every((id) => replies.some((r) => JSON.stringify(r.id) === JSON.stringify(id)));
        socket.onmessage = (event) => {
          for (const m of JSON.parse(String(event.data))) if (m.t === "reply") replies.push(m);
          if (answered()) {
            socket.close();
            done(null);
          }
        };
        socket.onclose = (event) => done(event.code);
        socket.onopen = () => {
          for (const text of t) socket.send(text);
        };
      }),
    [url, texts, expected] as const,
  ) as Promise<{ replies: Reply[]; closed: number | null }>;
}

function envelope(fields: Record<string, unknown>, raw: Record<string, string> = {}): string {
  const base = JSON.stringify({ t: "invoke", tok: host.token, label: "main", ...fields });
  const extra = Object.entries(raw).map(([key, text]) => `,${JSON.stringify(key)}:${text}`).join("");
  return base.slice(0, -1) + extra + "}";
}

const nested = (depth: number) => "[".repeat(depth) + "]".repeat(depth);

test.describe("bridge input", () => {
  test.beforeEach(async ({ page }) => {
    await page.goto(host.url);
  });

  test("deep nesting in an argument and in event.emit gets an error reply", async ({ page }) => {
    const depths = [600, 6_000, 60_000, 600_000];
    const texts: string[] = [];
    const ids: number[] = [];
    depths.forEach((depth, n) => {
      texts.push(envelope({ id: 100 + n, cmd: "test_queue_dialog_answer" }, { args: `{"answer":${nested(depth)}}` }));
      texts.push(envelope({ id: 200 + n, cmd: "event.emit" }, { args: `{"event":"deep","payload":${nested(depth)}}` }));
      ids.push(100 + n, 200 + n);
    });
    // A sound call after them shows the host lived through all of them.
    texts.push(envelope({ id: 300, cmd: "is_portable_distribution", args: {} }));
    const { replies } = await exchange(page, texts, [...ids, 300]);
    for (const id of ids) {
      const reply = replies.find((r) => r.id === id);
      expect(reply, `reply to ${id}`).toBeDefined();
      expect(reply!.ok).toBe(false);
      expect(reply!.e).toMatch(/^Invalid bridge message: recursion limit exceeded/);
    }
    expect(replies.find((r) => r.id === 300)).toEqual({ t: "reply", id: 300, ok: true, v: false });
  });

  test("each malformed envelope with an id gets an error reply", async ({ page }) => {
    const shapes: { name: string; text: string; id: unknown; error: RegExp }[] = [
      { name: "cmd not a string", text: envelope({ id: 1, cmd: 5 }), id: 1, error: /`cmd` must be/ },
      { name: "cmd missing", text: envelope({ id: 2 }), id: 2, error: /`cmd` must be/ },
      { name: "cmd empty", text: envelope({ id: 3, cmd: "" }), id: 3, error: /`cmd` must be/ },
      { name: "id as a string", text: envelope({ id: "4", cmd: "is_portable_distribution" }), id: "4", error: /`id` must be/ },
      { name: "negative id", text: envelope({ id: -5, cmd: "is_portable_distribution" }), id: -5, error: /`id` must be/ },
      { name: "fractional id", text: envelope({ id: 6.5, cmd: "is_portable_distribution" }), id: 6.5, error: /`id` must be/ },
      { name: "wrong token", text: envelope({ id: 7, cmd: "is_portable_distribution", tok: "wrong" }), id: 7, error: /wrong token or label/ },
      { name: "wrong label", text: envelope({ id: 8, cmd: "is_portable_distribution", label: "other" }), id: 8, error: /wrong token or label/ },
      { name: "token not a string", text: envelope({ id: 9, cmd: "is_portable_distribution", tok: 1 }), id: 9, error: /`tok` and `label`/ },
      {
        name: "a lone surrogate",
        text: envelope({ id: 10, cmd: "is_portable_distribution" }, { args: String.raw`{"s":"\ud800"}` }),
        id: 10,
        error: /^Invalid bridge message: unexpected end of hex escape/,
      },
      { name: "cut short", text: envelope({ id: 11, cmd: "is_portable_distribution" }).slice(0, -5), id: 11, error: /^Invalid bridge message: / },
      { name: "t missing", text: JSON.stringify({ id: 12, cmd: "x", tok: host.token, label: "main" }), id: 12, error: /`t` must be/ },
    ];
    const { replies } = await exchange(page, shapes.map((s) => s.text), shapes.map((s) => s.id));
    for (const shape of shapes) {
      const reply = replies.find((r) => JSON.stringify(r.id) === JSON.stringify(shape.id));
      expect(reply, shape.name).toBeDefined();
      expect(reply!.ok, shape.name).toBe(false);
      expect(reply!.e, shape.name).toMatch(shape.error);
    }
  });

  test("ten thousand envelopes without an id add a bounded number of log lines", async ({ page }) => {
    const warnings = () => readFileSync(logFile, "utf8").split("\n").filter((l) => l.startsWith("[WARN]")).length;
    const before = warnings();
    const junk = ["not json", "[]", "{}", '{"t":"invoke"}', '{"id":{"x":1}}', nested(2_000)];
    const texts = Array.from({ length: 10_000 }, (_, n) => junk[n % junk.length]);
    // Messages are handled in order: the last reply comes after every drop.
    texts.push(envelope({ id: 1, cmd: "is_portable_distribution", args: {} }));
    const { replies } = await exchange(page, texts, [1]);
    expect(replies).toEqual([{ t: "reply", id: 1, ok: true, v: false }]);
    expect(warnings() - before).toBeLessThanOrEqual(20);
  });

  test("a repeated token is refused", async ({ page }) => {
    const outcome = await exchange(
      page,
      [envelope({ id: 1, cmd: "is_portable_distribution", args: {} })],
      [1],
      `token=${host.token}&token=${host.token}`,
    );
    expect(outcome.replies).toEqual([]);
    expect([1006, 1008]).toContain(outcome.closed);
  });
});

test("a foreign Host header is refused, for pages and for the socket", async () => {
  const url = new URL(host.url);
  const status = await new Promise<number>((resolve, reject) => {
    const request = http.request(url, { headers: { Host: `rebound.example:${url.port}` } });
    request.on("response", (r) => {
      resolve(r.statusCode ?? 0);
      r.resume();
    });
    request.on("error", reject);
    request.end();
  });
  expect(status).toBe(421);

  // The upgrade may complete, but the host closes at once and answers nothing.
  const first = await new Promise<string>((resolve, reject) => {
    const socket = net.connect(Number(url.port), "127.0.0.1", () => {
      socket.write(
        `GET /__ipc?token=${host.token} HTTP/1.1\r\nHost: localhost:${url.port}\r\nOrigin: ${host.url.replace(/\/$/, "")}\r\n` +
          "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
      );
    });
    let data = Buffer.alloc(0);
    socket.on("data", (chunk) => {
      data = Buffer.concat([data, chunk]);
    });
    socket.on("close", () => resolve(data.toString("latin1")));
    socket.on("error", reject);
  });
  const head = first.slice(0, first.indexOf("\r\n\r\n"));
  if (head.startsWith("HTTP/1.1 101")) {
    // After the handshake only a close frame (opcode 8) may follow.
    const frames = Buffer.from(first.slice(head.length + 4), "latin1");
    expect(frames.length).toBeGreaterThan(0);
    expect(frames[0] & 0x0f).toBe(8);
  } else {
    expect(head).toMatch(/^HTTP\/1\.1 4\d\d/);
  }
});
