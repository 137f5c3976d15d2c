// The page side of the bridge, shared by both transports: it installs the
// frozen `__BRACKWEN__` object (see ../runtime.ts) over a transport that
// sends the page's calls as JSON text and hands back batches of replies and
// events. The host embeds the built script and injects it before the page's
// own scripts run; it never runs as part of the page's bundle.

/** How the bridge talks to the host. */
export type BridgeTransport = {
  send(text: string): void;
  /** A batch is an array of messages or its JSON text. */
  onBatch(fn: (batch: unknown) => void): void;
  /** Long texts of replies handed over before the reply that names their address. */
  onText?(fn: (address: string, text: string) => void): void;
  /**
   * Where the host takes a long message slowly (the desktop window converts
   * each message whole, on the page's thread and on the window's), a call's
   * argument text longer than this many characters goes ahead in parts.
   */
  partChars?: number;
};

/** What the bridge needs to know of the commands: which ones stream, and on which event. */
export type BridgeCommands = {
  streamCommands: ReadonlySet<string>;
  streamEvent: string;
};

type Json = Record<string, unknown>;
type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void; streams: boolean };
type StreamRun = { streamId: string; count: number };
type TextEntry = string[];
type Handler = (e: { event: string; payload: unknown }) => void;

const isObject = (v: unknown): v is Json => v !== null && typeof v === "object" && !Array.isArray(v);
const isAddress = (v: unknown, key: string): v is Json =>
  isObject(v) && typeof v[key] === "string" && Object.keys(v).length === 1;
const message = (e: unknown): string => String((e && (e as { message?: unknown }).message) || e);

/**
 * Stamps page messages with the host's token and label, after the page's own
 * members: where the page names a token or label itself, the host's reader
 * keeps the last of a repeated key, the stamp's. The page's text is passed on
 * as it is, not parsed and written again: a session save is megabytes of
 * text, and each pass over it held the page; the host reads and checks every
 * message whole anyway. A text that is no JSON object gives null.
 */
export function messageStamper(token: string, label: string): (text: string) => string | null {
  const stamp = `"tok":${JSON.stringify(token)},"label":${JSON.stringify(label)}}`;
  return (message) => {
    const text = message.trim();
    if (!text.startsWith("{") || !text.endsWith("}")) return null;
    const members = text.slice(0, -1).trimEnd();
    return members === "{" ? `{${stamp}` : `${members},${stamp}`;
  };
}

/** Installs `__BRACKWEN__` on `target` (the page's window), once. */
export function installBridge(
  label: unknown,
  transport: BridgeTransport,
  commands: BridgeCommands,
  target: object = window,
): void {
  if (Object.prototype.hasOwnProperty.call(target, "__BRACKWEN__")) return;
  let nextId = 1;
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<Handler>>();
  // A run's stream events cross once: while a generation command runs, the
  // bridge keeps a copy of each event it delivers on that event's stream, and
  // the command's reply names the runs of events the page was sent live
  // ({"$streamed":{"streamId":id,"count":n}}) instead of carrying them again.
  // The caller gets the reply with those events back in the markers' places.
  let streamCalls = 0;
  const streamed = new Map<string, unknown[]>();
  const copy: (v: unknown) => unknown =
    typeof structuredClone === "function" ? structuredClone : (v) => JSON.parse(JSON.stringify(v));
  const keepStreamed = (payload: unknown) => {
    if (!isObject(payload) || typeof payload.streamId !== "string" || !("event" in payload)) return;
    let list = streamed.get(payload.streamId);
    if (!list) {
      list = [];
      streamed.set(payload.streamId, list);
    }
    list.push(copy(payload.event));
  };
  const streamedRun = (v: unknown): StreamRun | null => {
    if (!isObject(v) || Object.keys(v).length !== 1) return null;
    const run = v.$streamed;
    if (!isObject(run) || typeof run.streamId !== "string" || !Number.isInteger(run.count) || (run.count as number) < 0)
      return null;
    return run as StreamRun;
  };
  const withStreamed = (reply: unknown): unknown => {
    if (!isObject(reply) || !Array.isArray(reply.events) || !reply.events.some(streamedRun)) return reply;
    const taken = new Map<string, number>();
    const events: unknown[] = [];
    for (const e of reply.events) {
      const run = streamedRun(e);
      if (!run) {
        events.push(e);
        continue;
      }
      const list = streamed.get(run.streamId) || [];
      const from = taken.get(run.streamId) || 0;
      if (from + run.count > list.length) {
        throw new Error(
          "the reply names " + run.count + " events of stream " + run.streamId + " that the page did not receive",
        );
      }
      for (let i = from; i < from + run.count; i++) events.push(list[i]);
      taken.set(run.streamId, from + run.count);
    }
    for (const id of taken.keys()) streamed.delete(id);
    return { ...reply, events };
  };
  // Every answer of a call goes through here; a generation's ends its keeping.
  const settle = (p: Pending, ok: boolean, value: unknown) => {
    if (p.streams) {
      streamCalls -= 1;
      if (ok) {
        try {
          value = withStreamed(value);
        } catch (e) {
          ok = false;
          value = message(e);
        }
      }
      if (streamCalls === 0) streamed.clear();
    }
    if (ok) p.resolve(value);
    else p.reject(value);
  };
  const fetched = <T>(url: string, read: (r: Response) => Promise<T>): Promise<T> =>
    fetch(url, { cache: "no-store" }).then((r) => {
      if (!r.ok) throw new Error("binary reply " + r.status);
      return read(r);
    });
  // A long string of a reply, read as text, goes back to its place (a JSON
  // pointer; defined, so that no key reaches a prototype).
  const placeText = (value: unknown, pointer: string, text: unknown): unknown => {
    if (pointer === "") return text;
    const keys = pointer
      .split("/")
      .slice(1)
      .map((k) => k.replace(/~1/g, "/").replace(/~0/g, "~"));
    let at: unknown = value;
    for (let i = 0; i < keys.length - 1; i++) {
      if (at === null || typeof at !== "object" || !Object.prototype.hasOwnProperty.call(at, keys[i]))
        throw new Error("reply text without its place");
      at = (at as Json)[keys[i]];
    }
    if (at === null || typeof at !== "object") throw new Error("reply text without its place");
    Object.defineProperty(at, keys[keys.length - 1], { value: text, writable: true, enumerable: true, configurable: true });
    return value;
  };
  const isTextList = (texts: unknown): texts is TextEntry[] =>
    Array.isArray(texts) &&
    texts.every(
      (t) => Array.isArray(t) && (t.length === 2 || t.length === 3) && t.every((part) => typeof part === "string"),
    );
  // Long texts the host may name again instead of sending them (an entry
  // [pointer, '', key]), kept under their key until it says to forget them.
  const kept = new Map<string, unknown>();
  // Texts the host handed over before the reply that names their address
  // (the desktop host does, as a string argument: no script text to parse,
  // no body read a few kilobytes at a time); other addresses are fetched.
  const handed = new Map<string, string>();
  // A text may come in pieces under one address, joined in order.
  if (typeof transport.onText === "function") {
    transport.onText((address, text) =>
      handed.set(address, handed.has(address) ? handed.get(address) + text : text),
    );
  }
  const readText = (t: TextEntry): unknown => {
    if (t[1] === "") return null;
    if (!handed.has(t[1])) return fetched(t[1], (r) => r.text());
    const text = handed.get(t[1]);
    handed.delete(t[1]);
    return text;
  };
  const keptText = (key: string) => {
    if (!kept.has(key)) throw new Error("reply text no longer kept");
    return kept.get(key);
  };
  // While a large JSON reply is fetched, later messages wait behind it, so
  // that the page sees replies and events in the order they were sent.
  let waitingFor: Promise<void> | null = null;
  const backlog: unknown[] = [];
  const deliver = (m: unknown) => {
    if (m === null || typeof m !== "object") return;
    const msg = m as Json;
    if (msg.t === "reply") {
      const p = pending.get(msg.id as number);
      if (!p) {
        if (isTextList(msg.texts)) for (const t of msg.texts) handed.delete(t[1]);
        return;
      }
      pending.delete(msg.id as number);
      if (!msg.ok) {
        settle(p, false, msg.e);
        return;
      }
      if (isAddress(msg.v, "$bytes")) {
        fetched(msg.v.$bytes as string, (r) => r.arrayBuffer()).then(
          (v) => settle(p, true, v),
          (e) => settle(p, false, message(e)),
        );
      } else if (isAddress(msg.v, "$json") || isTextList(msg.texts)) {
        const texts = isTextList(msg.texts) ? msg.texts : [];
        const value = isAddress(msg.v, "$json")
          ? fetched(msg.v.$json as string, (r) => r.json())
          : Promise.resolve(msg.v);
        waitingFor = Promise.all([value, ...texts.map(readText)])
          .then((parts) =>
            texts.reduce((v, t, n) => {
              // A key asks the page to keep the text, or names one it keeps.
              const text = t[1] === "" && t.length === 3 ? keptText(t[2]) : parts[n + 1];
              if (t[1] !== "" && t.length === 3) kept.set(t[2], text);
              return placeText(v, t[0], text);
            }, parts[0]),
          )
          .then(
            (v) => settle(p, true, v),
            (e) => settle(p, false, message(e)),
          )
          .then(() => {
            waitingFor = null;
            while (backlog.length > 0 && waitingFor === null) deliver(backlog.shift());
          });
      } else {
        settle(p, true, msg.v);
      }
    } else if (msg.t === "forget") {
      if (Array.isArray(msg.keys)) for (const key of msg.keys) kept.delete(key);
    } else if (msg.t === "event") {
      const name = msg.name as string;
      if (streamCalls > 0 && name === commands.streamEvent) keepStreamed(msg.payload);
      const set = listeners.get(name);
      if (!set) return;
      for (const handler of Array.from(set)) {
        try {
          handler({ event: name, payload: msg.payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  };
  transport.onBatch((received) => {
    let batch = received;
    if (typeof batch === "string") {
      try {
        batch = JSON.parse(batch);
      } catch {
        return;
      }
    }
    if (!Array.isArray(batch)) return;
    for (const m of batch) {
      if (waitingFor === null) deliver(m);
      else backlog.push(m);
    }
  });
  // Messages leave in the order the calls were made. An argument text longer
  // than the transport's part size goes ahead of its call in parts, one
  // message per drawn frame, so that the page draws and takes input between
  // them; what is sent meanwhile waits behind them.
  const outbox: (() => string)[] = [];
  let sendingParts = false;
  const nextTask = (() => {
    // A message channel's task is not slowed down as a timer's is.
    if (typeof MessageChannel !== "function") return (fn: () => void) => void setTimeout(fn, 0);
    const channel = new MessageChannel();
    let queued: (() => void) | null = null;
    channel.port1.onmessage = () => {
      const fn = queued;
      queued = null;
      fn?.();
    };
    return (fn: () => void) => {
      queued = fn;
      channel.port2.postMessage(null);
    };
  })();
  // One part per drawn frame, sent after it: however slowly the page draws
  // (a long answer coming in, say), a frame never waits behind more than one
  // part. A page that draws no frames (hidden) still sends a part every 50 ms.
  const afterFrame = (fn: () => void) => {
    let done = false;
    const run = () => {
      if (done) return;
      done = true;
      nextTask(fn);
    };
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(run);
    setTimeout(run, 50);
  };
  const pump = () => {
    const make = outbox.shift();
    if (make === undefined) {
      sendingParts = false;
      return;
    }
    transport.send(make());
    afterFrame(pump);
  };
  const post = (make: () => string) => {
    if (sendingParts) outbox.push(make);
    else transport.send(make());
  };
  const partSize = transport.partChars !== undefined && transport.partChars > 0 ? Math.ceil(transport.partChars) : 0;
  // Cut between characters: never between the two halves of a surrogate pair.
  const pieces = (text: string): string[] => {
    const out: string[] = [];
    for (let at = 0; at < text.length; ) {
      let end = Math.min(at + partSize, text.length);
      const code = text.charCodeAt(end - 1);
      if (end < text.length && code >= 0xd800 && code <= 0xdbff) end = end - 1 > at ? end - 1 : end + 1;
      out.push(text.slice(at, end));
      at = end;
    }
    return out;
  };
  // A call sent waits for its reply (and a streaming one for its events).
  const awaitReply = (id: number, cmd: unknown, resolve: (value: unknown) => void, reject: (reason: unknown) => void) => {
    const streams = commands.streamCommands.has(String(cmd));
    if (streams) streamCalls += 1;
    pending.set(id, { resolve, reject, streams });
  };
  const api = Object.freeze({
    label: String(label),
    invoke(cmd: unknown, args?: unknown) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        let text;
        try {
          text = JSON.stringify({ t: "invoke", id, cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (e) {
          reject(message(e));
          return;
        }
        awaitReply(id, cmd, resolve, reject);
        post(() => text);
      });
    },
    // The same call with its arguments already written as a JSON object's
    // text (a session save is megabytes, written off the page's thread): the
    // text goes into the message as it is, without a pass over it here.
    invokeText(cmd: unknown, argsText: unknown) {
      return new Promise((resolve, reject) => {
        if (typeof argsText !== "string" || !/^\s*\{/.test(argsText) || !argsText.trimEnd().endsWith("}")) {
          reject("command arguments must be the text of a JSON object");
          return;
        }
        const id = nextId++;
        const name = JSON.stringify(String(cmd));
        awaitReply(id, cmd, resolve, reject);
        if (partSize === 0 || argsText.length <= partSize) {
          post(() => `{"t":"invoke","id":${id},"cmd":${name},"args":${argsText}}`);
          return;
        }
        for (const piece of pieces(argsText)) outbox.push(() => `{"t":"part","id":${id},"text":${JSON.stringify(piece)}}`);
        outbox.push(() => `{"t":"invoke","id":${id},"cmd":${name},"argsParts":true}`);
        if (!sendingParts) {
          sendingParts = true;
          pump();
        }
      });
    },
    listen(name: unknown, handler: unknown) {
      const key = String(name);
      if (typeof handler !== "function") throw new TypeError("handler must be a function");
      let set = listeners.get(key);
      if (!set) {
        set = new Set();
        listeners.set(key, set);
      }
      const entry: Handler = (e) => handler(e);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
  });
  Object.defineProperty(target, "__BRACKWEN__", { value: api, writable: false, configurable: false, enumerable: false });
}
