import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { AI_STREAM_EVENT_NAME } from "../events";
import type { BrackwenHostBridge } from "../runtime";
import { BRIDGE_COMMANDS } from "./commands";
import { installBridge, type BridgeCommands } from "./core";
import { installMainWorld, installRelay } from "./desktop";

const COMMANDS: BridgeCommands = { streamCommands: new Set(["generate"]), streamEvent: "run-stream" };

type Sent = { t: string; id: number; cmd: string; args: unknown; tok?: string; label?: string };

// The bridge over a transport the test drives: what the page sent, and
// batches and handed texts from the "host".
function installed(commands: BridgeCommands = COMMANDS) {
  const sent: Sent[] = [];
  let onBatch: (batch: unknown) => void = () => {};
  let onText: (address: string, text: string) => void = () => {};
  const target = {} as { __BRACKWEN__: BrackwenHostBridge };
  installBridge(
    "main",
    {
      send: (text) => sent.push(JSON.parse(text)),
      onBatch: (fn) => (onBatch = fn),
      onText: (fn) => (onText = fn),
    },
    commands,
    target,
  );
  return {
    bridge: target.__BRACKWEN__,
    target,
    sent,
    deliver: (...messages: unknown[]) => onBatch(JSON.stringify(messages)),
    hand: (address: string, text: string) => onText(address, text),
  };
}

const reply = (id: number, v: unknown, extra: Record<string, unknown> = {}) => ({ t: "reply", id, ok: true, v, ...extra });

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the bridge script", () => {
  it("answers each call with its own reply, in whatever order they come", async () => {
    const { bridge, sent, deliver } = installed();
    const first = bridge.invoke("read_thing", { path: "/a" });
    const second = bridge.invoke("read_other");
    expect(sent).toEqual([
      { t: "invoke", id: 1, cmd: "read_thing", args: { path: "/a" } },
      { t: "invoke", id: 2, cmd: "read_other", args: {} },
    ]);
    deliver({ t: "reply", id: 2, ok: false, e: "no such thing" }, reply(1, { text: "A" }), reply(1, "late"));
    await expect(first).resolves.toEqual({ text: "A" });
    await expect(second).rejects.toBe("no such thing");
  });

  it("sends arguments given as a JSON object's text as they are, and refuses any other text", async () => {
    const raw: string[] = [];
    let onBatch: (batch: unknown) => void = () => {};
    const target = {} as { __BRACKWEN__: BrackwenHostBridge };
    installBridge("main", { send: (text) => raw.push(text), onBatch: (fn) => (onBatch = fn) }, COMMANDS, target);
    const args = ' { "contents" : "a\\u00e9 \\"q\\"\\n" ,"n":1 }\n';
    const call = target.__BRACKWEN__.invokeText!("write_it", args);
    expect(raw).toEqual([`{"t":"invoke","id":1,"cmd":"write_it","args":${args}}`]);
    expect(JSON.parse(raw[0]).args).toEqual({ contents: 'a\u00e9 "q"\n', n: 1 });
    onBatch(JSON.stringify([reply(1, { path: "/s" })]));
    await expect(call).resolves.toEqual({ path: "/s" });
    for (const bad of ["[1]", "", "null", '{"n":1} 2', 5]) {
      await expect(target.__BRACKWEN__.invokeText!("write_it", bad as string)).rejects.toBe(
        "command arguments must be the text of a JSON object",
      );
    }
    expect(raw).toHaveLength(1);
  });

  it("sends a long argument text ahead of its call in parts, one per task, and what comes meanwhile after them", async () => {
    const raw: string[] = [];
    let onBatch: (batch: unknown) => void = () => {};
    const target = {} as { __BRACKWEN__: BrackwenHostBridge };
    installBridge(
      "main",
      { send: (text) => raw.push(text), onBatch: (fn) => (onBatch = fn), partChars: 4 },
      COMMANDS,
      target,
    );
    const bridge = target.__BRACKWEN__;
    // The second pair of surrogates would be cut in two at the eighth character.
    const args = '{"":"\u{1F600}\u{1F600}"}';
    void bridge.invokeText!("write_it", "{}");
    const call = bridge.invokeText!("write_it", args);
    const meanwhile = bridge.invoke("read_it", { k: 1 });
    // The short one went at once; the first part of the long one too, the rest one per task.
    expect(raw.map((t) => JSON.parse(t).t)).toEqual(["invoke", "part"]);
    await vi.waitFor(() => expect(raw).toHaveLength(2 + 2 + 2));
    const sent = raw.map((t) => JSON.parse(t) as Record<string, unknown>);
    expect(sent.filter((m) => m.t === "part").map((m) => [m.id, m.text])).toEqual([
      [2, '{"":'],
      [2, '"\u{1F600}'],
      [2, '\u{1F600}"}'],
    ]);
    expect(sent.slice(-2)).toEqual([
      { t: "invoke", id: 2, cmd: "write_it", argsParts: true },
      { t: "invoke", id: 3, cmd: "read_it", args: { k: 1 } },
    ]);
    onBatch(JSON.stringify([reply(2, "written"), reply(3, "read")]));
    await expect(call).resolves.toBe("written");
    await expect(meanwhile).resolves.toBe("read");
    // Once the parts are out, a call goes at once again.
    void bridge.invoke("read_it");
    expect(raw).toHaveLength(7);
  });

  it("installs one frozen bridge and refuses a second", () => {
    const { bridge, target } = installed();
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(bridge.label).toBe("main");
    installBridge("other", { send: () => {}, onBatch: () => {} }, COMMANDS, target);
    expect(target.__BRACKWEN__).toBe(bridge);
  });

  it("gives a streaming command's reply back the events the page was sent live", async () => {
    const { bridge, deliver } = installed();
    const seen: unknown[] = [];
    bridge.listen("run-stream", (e) => seen.push(e));
    const run = bridge.invoke("generate", { request: {} });
    const plain = bridge.invoke("not_streaming");
    deliver(
      { t: "event", name: "run-stream", payload: { streamId: "s1", event: { delta: "a" } } },
      { t: "event", name: "run-stream", payload: { streamId: "s1", event: { delta: "b" } } },
      reply(2, { events: [{ $streamed: { streamId: "s1", count: 1 } }] }),
      reply(1, { events: [{ $streamed: { streamId: "s1", count: 2 } }, { done: true }], text: "ab" }),
    );
    await expect(run).resolves.toEqual({ events: [{ delta: "a" }, { delta: "b" }, { done: true }], text: "ab" });
    // Only a streaming command's reply is filled in.
    await expect(plain).resolves.toEqual({ events: [{ $streamed: { streamId: "s1", count: 1 } }] });
    expect(seen).toHaveLength(2);
    expect(seen[0]).toEqual({ event: "run-stream", payload: { streamId: "s1", event: { delta: "a" } } });
  });

  it("refuses a streaming reply that names events the page never received", async () => {
    const { bridge, deliver } = installed();
    const run = bridge.invoke("generate");
    deliver(
      { t: "event", name: "run-stream", payload: { streamId: "s1", event: 1 } },
      reply(1, { events: [{ $streamed: { streamId: "s1", count: 2 } }] }),
    );
    await expect(run).rejects.toBe("the reply names 2 events of stream s1 that the page did not receive");
  });

  it("keeps a long text the host asks it to keep, until told to forget it", async () => {
    const { bridge, deliver, hand } = installed();
    const first = bridge.invoke("open_it", { path: "/big" });
    hand("brackwen://app/__ipc/text/1", "long ");
    hand("brackwen://app/__ipc/text/1", "text");
    deliver(reply(1, { path: "/big", content: "" }, { texts: [["/content", "brackwen://app/__ipc/text/1", "k1"]] }));
    await expect(first).resolves.toEqual({ path: "/big", content: "long text" });
    // The repeated reply names the kept text instead of sending it.
    const again = bridge.invoke("open_it", { path: "/big" });
    deliver(reply(2, { path: "/big", content: "" }, { texts: [["/content", "", "k1"]] }));
    await expect(again).resolves.toEqual({ path: "/big", content: "long text" });
    deliver({ t: "forget", keys: ["k1"] });
    const forgotten = bridge.invoke("open_it", { path: "/big" });
    deliver(reply(3, { path: "/big", content: "" }, { texts: [["/content", "", "k1"]] }));
    await expect(forgotten).rejects.toBe("reply text no longer kept");
  });

  it("places a reply text only where the value has a place for it", async () => {
    const { bridge, deliver, hand } = installed();
    const call = bridge.invoke("open_it");
    hand("a1", "x");
    deliver(reply(1, {}, { texts: [["/__proto__/polluted", "a1"]] }));
    await expect(call).rejects.toBe("reply text without its place");
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("holds later messages back while a large reply is fetched", async () => {
    let release: (r: Response) => void = () => {};
    const fetchMock = vi.fn(() => new Promise<Response>((resolve) => (release = resolve)));
    vi.stubGlobal("fetch", fetchMock);
    const { bridge, deliver } = installed();
    const order: string[] = [];
    bridge.listen("later", () => order.push("event"));
    const large = bridge.invoke("list_all").then((v) => order.push(`reply ${JSON.stringify(v)}`));
    deliver(reply(1, { $json: "brackwen://app/__ipc/bytes/1" }), { t: "event", name: "later", payload: null });
    expect(fetchMock).toHaveBeenCalledWith("brackwen://app/__ipc/bytes/1", { cache: "no-store" });
    expect(order).toEqual([]);
    release(new Response('{"n":1}'));
    await large;
    expect(order).toEqual(['reply {"n":1}', "event"]);
  });
});

describe("the desktop halves of the bridge", () => {
  const postMessage = vi.fn<(text: string) => void>();
  const relayWorld = { webkit: { messageHandlers: { brackwen: { postMessage } } } } as unknown as {
    __brackwenDeliver: (batch: string) => void;
    __brackwenText: (address: string, text: string) => void;
  };
  const pageWorld = {} as { __BRACKWEN__: BrackwenHostBridge };
  const posted = () => postMessage.mock.calls.map(([text]) => JSON.parse(text));

  beforeAll(() => {
    installRelay("tok123", "main", relayWorld);
    installMainWorld("main", COMMANDS, pageWorld);
  });

  it("says the relay is ready, then stamps each call with the token and label", async () => {
    expect(posted()[0]).toEqual({ t: "ready", tok: "tok123", label: "main" });
    const call = pageWorld.__BRACKWEN__.invoke("read_thing", { n: 1 });
    expect(posted().at(-1)).toEqual({ t: "invoke", id: 1, cmd: "read_thing", args: { n: 1 }, tok: "tok123", label: "main" });
    relayWorld.__brackwenDeliver(JSON.stringify([reply(1, [1, 2])]));
    await expect(call).resolves.toEqual([1, 2]);
  });

  it("passes the page's text on as it is, stamped after it, and drops what is no object text", () => {
    const send = (detail: unknown) => document.dispatchEvent(new CustomEvent("brackwen:to-host", { detail }));
    const last = () => postMessage.mock.calls.at(-1)?.[0];
    // Not written again: the page's own spacing and escapes stay.
    const page = '{"t":"invoke", "id":9, "cmd":"x", "args":{"s":"\\u00e9"}}';
    send(page);
    expect(last()).toBe('{"t":"invoke", "id":9, "cmd":"x", "args":{"s":"\\u00e9"},"tok":"tok123","label":"main"}');
    // A token and label the page names itself come first, so the relay's are the ones kept.
    send('{"t":"invoke","id":10,"cmd":"x","args":{},"tok":"forged","label":"other"}');
    expect(JSON.parse(last()!)).toMatchObject({ id: 10, tok: "tok123", label: "main" });
    send("{ }");
    expect(JSON.parse(last()!)).toEqual({ tok: "tok123", label: "main" });
    const count = postMessage.mock.calls.length;
    for (const detail of ["[1]", "nope", "", 7, null]) send(detail);
    expect(postMessage.mock.calls.length).toBe(count);
  });

  it("passes texts handed to the relay to the reply that names them", async () => {
    const call = pageWorld.__BRACKWEN__.invoke("open_it");
    relayWorld.__brackwenText("addr", "piece one, ");
    relayWorld.__brackwenText("addr", "piece two");
    relayWorld.__brackwenDeliver(JSON.stringify([reply(2, { text: "" }, { texts: [["/text", "addr"]] })]));
    await expect(call).resolves.toEqual({ text: "piece one, piece two" });
  });
});

describe("the commands the injected script knows", () => {
  it("streams the commands marked so in contracts/commands.json, on the run's stream event", () => {
    type Row = { name: string; streams?: boolean };
    const rows: Row[] = JSON.parse(readFileSync(resolve(__dirname, "../../../../../contracts/commands.json"), "utf8")).commands;
    const marked = rows.filter((row) => row.streams === true).map((row) => row.name);
    // The generation command is the one whose reply names the events it sent live.
    expect(marked).toEqual(["ai_generate_response"]);
    expect([...BRIDGE_COMMANDS.streamCommands]).toEqual(marked);
    expect(BRIDGE_COMMANDS.streamEvent).toBe(AI_STREAM_EVENT_NAME);
  });
});
