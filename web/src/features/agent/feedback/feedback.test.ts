import { describe, expect, it, vi } from "vitest";
import {
  admitAttachments,
  attachmentKind,
  attachmentMediaType,
  bytesToBase64,
  formatFileSize,
  type FeedbackAttachment,
  type FeedbackFile,
} from "./attachments";
import { startDripServer } from "../../../platform/test-support/dripServer";
import { FeedbackSubmissionError, feedbackErrorMessage, submitFeedback, type FeedbackPayload } from "./submit";

const MiB = 1024 * 1024;

function file(name: string, size: number, type = "image/png", lastModified = 1): FeedbackFile {
  return { name, type, size, lastModified, arrayBuffer: async () => new ArrayBuffer(0) };
}

describe("attachment kinds", () => {
  it.each([
    ["shot.png", "image/png", "screenshot", "image/png"],
    ["shot.webp", "image/webp", "screenshot", "image/webp"],
    ["notes.txt", "", "conversation", "text/plain"],
    ["NOTES.MD", "", "conversation", "text/markdown"],
    ["s.json", "application/octet-stream", "conversation", "application/json"],
    ["s.bin", "text/markdown", "conversation", "text/markdown"],
    ["doc.pdf", "application/pdf", null, "text/plain"],
    ["pic.bmp", "image/bmp", null, "text/plain"],
  ])("%s (%j)", (name, type, kind, mediaType) => {
    expect(attachmentKind({ name, type })).toBe(kind);
    expect(attachmentMediaType({ name, type })).toBe(mediaType);
  });
});

describe("admitAttachments", () => {
  const names = (list: FeedbackAttachment[]) => list.map((item) => item.file.name);

  it.each<[string, FeedbackFile[], string[], string | null]>([
    ["a seventh file is refused", Array.from({ length: 7 }, (_, i) => file(`f${i}.png`, 10)), ["f0.png", "f1.png", "f2.png", "f3.png", "f4.png", "f5.png"], "feedback.error.tooManyFiles"],
    ["4 MiB then 7 MiB: the second is too large for one file", [file("a.png", 4 * MiB), file("b.png", 7 * MiB)], ["a.png"], "feedback.error.fileTooLarge"],
    ["three of 4 MiB: the third passes the total", [file("a.png", 4 * MiB), file("b.png", 4 * MiB), file("c.png", 4 * MiB)], ["a.png", "b.png"], "feedback.error.totalTooLarge"],
    ["an oversized file does not stop the ones after it", [file("big.png", 6 * MiB), file("ok.png", 1)], ["ok.png"], "feedback.error.fileTooLarge"],
    ["the total stops the ones after it", [file("a.png", 5 * MiB), file("b.png", 5 * MiB), file("c.png", 1), file("d.png", 1)], ["a.png", "b.png"], "feedback.error.totalTooLarge"],
    ["exactly 5 MiB and 10 MiB pass", [file("a.png", 5 * MiB), file("b.png", 5 * MiB)], ["a.png", "b.png"], null],
    ["a duplicate is skipped silently", [file("a.png", 3), file("a.png", 3)], ["a.png"], null],
    ["the same name with another time is another file", [file("a.png", 3, "image/png", 1), file("a.png", 3, "image/png", 2)], ["a.png", "a.png"], null],
    ["an unsupported file is skipped and the last error wins", [file("x.pdf", 1, "application/pdf"), file("big.png", 6 * MiB)], [], "feedback.error.fileTooLarge"],
  ])("%s", (_name, files, admitted, error) => {
    const result = admitAttachments([], files);
    expect(names(result.attachments)).toEqual(admitted);
    expect(result.error?.key ?? null).toBe(error);
  });

  it("writes the limits as 5.0 MB and 10.0 MB", () => {
    expect(admitAttachments([], [file("big.png", 6 * MiB)]).error).toEqual({ key: "feedback.error.fileTooLarge", params: { size: "5.0 MB" } });
    expect(admitAttachments([], [file("a.png", 5 * MiB), file("b.png", 5 * MiB), file("c.png", 1)]).error?.params).toEqual({ size: "10.0 MB" });
  });

  it("refuses a file of another kind than the picker asked for", () => {
    const result = admitAttachments([], [file("notes.txt", 5, "text/plain"), file("a.png", 5)], "screenshot");
    expect(names(result.attachments)).toEqual(["a.png"]);
    expect(result.error?.key).toBe("feedback.error.unsupportedFile");
  });

  it("accepts a dropped .txt with an empty type as a conversation sent as text/plain", () => {
    const [attachment] = admitAttachments([], [file("log.txt", 5, "")]).attachments;
    expect(attachment).toMatchObject({ kind: "conversation", source: "conversation", mediaType: "text/plain" });
  });

  it("replaces the previous current-session attachment", () => {
    const first = admitAttachments([], [file("a.png", 1), file("s1.md", 1, "text/markdown")], undefined, undefined).attachments;
    const withSession = admitAttachments(first, [file("session.md", 2, "text/markdown", 5)], "conversation", "current-session").attachments;
    const again = admitAttachments(withSession, [file("session.md", 3, "text/markdown", 6)], "conversation", "current-session").attachments;
    expect(again.map((item) => `${item.file.name}/${item.file.size}/${item.source}`)).toEqual([
      "a.png/1/screenshot",
      "s1.md/1/conversation",
      "session.md/3/current-session",
    ]);
  });
});

describe("formatFileSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [MiB - 1, "1024.0 KB"],
    [MiB, "1.0 MB"],
    [5 * MiB, "5.0 MB"],
  ])("%i bytes", (bytes, text) => expect(formatFileSize(bytes)).toBe(text));
});

describe("bytesToBase64", () => {
  it.each([0, 1, 2, 3, 32_767, 32_768, 32_769, 100_003])("matches the reference encoding for %i bytes", (length) => {
    // Every byte value, in a pattern that does not line up with the chunks.
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 131 + 7) & 0xff);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });
});

describe("submitFeedback", () => {
  const payload: FeedbackPayload = {
    category: "bug",
    message: "It broke",
    contact: "",
    appVersion: "1.0.0",
    locale: "en-US",
    platform: "test",
    attachments: [],
  };
  const reply = (status: number, body: unknown) => vi.fn(async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status }));

  it("posts JSON and resolves with the id", async () => {
    const fetch = reply(200, { id: "fb-1" });
    await expect(submitFeedback(payload, { endpoint: "https://svc.example/feedback", fetch })).resolves.toEqual({ id: "fb-1" });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("https://svc.example/feedback");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "content-type": "application/json" });
    expect(JSON.parse(init.body as string)).toEqual(payload);
  });

  it.each([
    [413, {}, "too-large", "feedback.error.totalTooLarge"],
    [500, { error: "payload_too_large" }, "too-large", "feedback.error.totalTooLarge"],
    [429, {}, "rate-limited", "feedback.error.rateLimited"],
    [503, { error: "rate_limited" }, "rate-limited", "feedback.error.rateLimited"],
    [400, {}, "invalid", "feedback.error.invalid"],
    [415, "not json", "invalid", "feedback.error.invalid"],
    [500, { error: "invalid_feedback" }, "invalid", "feedback.error.invalid"],
    [500, {}, "unavailable", "feedback.error.unavailable"],
    [200, {}, "unavailable", "feedback.error.unavailable"],
    [200, { id: "   " }, "unavailable", "feedback.error.unavailable"],
    [200, "not json", "unavailable", "feedback.error.unavailable"],
  ])("status %i with %j is %s", async (status, body, code, key) => {
    const error = await submitFeedback(payload, { endpoint: "https://svc.example/feedback", fetch: reply(status, body) }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(FeedbackSubmissionError);
    expect((error as FeedbackSubmissionError).code).toBe(code);
    expect(feedbackErrorMessage((error as FeedbackSubmissionError).code).key).toBe(key);
  });

  it("maps a thrown fetch to network", async () => {
    const fetch = vi.fn(async () => {
      throw new TypeError("Failed to fetch");
    });
    await expect(submitFeedback(payload, { endpoint: "https://svc.example/feedback", fetch })).rejects.toMatchObject({ code: "network" });
  });

  it("writes the total limit into the too-large text", () => {
    expect(feedbackErrorMessage("too-large")).toEqual({ key: "feedback.error.totalTooLarge", params: { size: "10.0 MB" } });
  });

  it("reports network when the time-out cuts the body short", async () => {
    vi.useFakeTimers();
    try {
      const fetch = vi.fn(async (_url: string, init?: RequestInit) => {
        const signal = init?.signal ?? undefined;
        const body = new ReadableStream<Uint8Array>({
          start(controller) {
            controller.enqueue(new TextEncoder().encode('{"id":'));
            signal?.addEventListener("abort", () => controller.error(new DOMException("aborted", "AbortError")));
          },
        });
        return new Response(body, { status: 200 });
      });
      const outcome = submitFeedback(payload, { endpoint: "https://svc.example/feedback", fetch: fetch as unknown as typeof globalThis.fetch }).catch(
        (e: unknown) => e,
      );
      await vi.advanceTimersByTimeAsync(30_000);
      expect(await outcome).toMatchObject({ code: "network" });
    } finally {
      vi.useRealTimers();
    }
  });

  // A real request to a loopback service that drips one byte every 2 s,
  // before its head or within its body: the deadline ends it either way.
  it.each([
    ["the head", { now: "", drip: 'HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 13\r\n\r\n{"id":"fb-1"}' }],
    ["the body", { now: "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 13\r\n\r\n", drip: '{"id":"fb-1"}' }],
  ])("reports network when the service drips %s", async (_name, script) => {
    const server = await startDripServer(() => script, 2000);
    const started = Date.now();
    try {
      const error = await submitFeedback(payload, { endpoint: `http://127.0.0.1:${server.port}/feedback`, timeoutMs: 1500 }).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(FeedbackSubmissionError);
      expect(error).toMatchObject({ code: "network" });
      // The whole answer would take more than 20 s.
      expect(Date.now() - started).toBeLessThan(15_000);
      expect(server.connections()).toBe(1);
    } finally {
      await server.close();
    }
  });

  it("aborts after 30 s and reports network", async () => {
    vi.useFakeTimers();
    try {
      let signal: AbortSignal | undefined;
      const fetch = vi.fn(
        (_url: string, init?: RequestInit) =>
          new Promise<Response>((_resolve, reject) => {
            signal = init?.signal ?? undefined;
            signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
          }),
      );
      const outcome = submitFeedback(payload, { endpoint: "https://svc.example/feedback", fetch: fetch as unknown as typeof globalThis.fetch }).catch(
        (e: unknown) => e,
      );
      await vi.advanceTimersByTimeAsync(29_999);
      expect(signal?.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toMatchObject({ code: "network" });
    } finally {
      vi.useRealTimers();
    }
  });
});
