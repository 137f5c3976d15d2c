// 2,000 text deltas of 8 characters fed at full speed (one per task, as the
// bridge delivers them) through the batcher, the fold and the real message
// list, against the same stream appended to a plain <pre> in the same run.
// The React Profiler counts the list's commits and requestAnimationFrame the
// frames that passed; bench/agent-render.sh serves this page to Chromium and
// reads `window.__agentRenderBench`.
import { Profiler, useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/profiling";
import { AgentMessageList } from "../../src/features/agent/render/AgentMessageList";
import { translate } from "../../src/shared/i18n/model/translate";
import type { AgentMessage } from "../../src/platform/bridge/records";
import { createStreamPipeline, type StreamEvent } from "./pipeline";

const DELTAS = 2000;
const DELTA_LENGTH = 8;
const ROUNDS = 9;

type ListRun = { ms: number; commits: number; frames: number; renderMs: number; longestRenderMs: number };
export type BenchResult = { list: ListRun[]; plain: number[] } | { error: string };

const t = (key: string, params?: Record<string, unknown>) => translate("en-US", key, params);

/** A stream of prose with some Markdown, cut into deltas of 8 characters. */
function deltas(): string[] {
  const prose = "The fold merges text **deltas** into one item; `code` stays literal and lists follow.\n\n- one\n- two\n\n";
  const text = prose.repeat(Math.ceil((DELTAS * DELTA_LENGTH) / prose.length)).slice(0, DELTAS * DELTA_LENGTH);
  return Array.from({ length: DELTAS }, (_, i) => text.slice(i * DELTA_LENGTH, (i + 1) * DELTA_LENGTH));
}
const events: StreamEvent[] = [...deltas().map((text) => ({ type: "delta", text })), { type: "done" }];

/** Delivers each event in a task of its own, one after another, and resolves after the last. */
function feed(handle: (event: StreamEvent) => void): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    let index = 0;
    channel.port1.onmessage = () => {
      handle(events[index]);
      index += 1;
      if (index < events.length) channel.port2.postMessage(null);
      else {
        channel.port1.close();
        resolve();
      }
    };
    channel.port2.postMessage(null);
  });
}

function frameCounter() {
  let frames = 0;
  let live = true;
  const tick = () => {
    if (!live) return;
    frames += 1;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return () => {
    live = false;
    return frames;
  };
}

const container = document.getElementById("list")!;
// The harness hands its state setter out once mounted; the Profiler counts list commits.
const probe = {
  setMessages: (_messages: AgentMessage[]): void => undefined,
  commits: 0,
  renderMs: [] as number[],
  onDoneCommit: null as (() => void) | null,
};

function onListRender(_id: string, _phase: string, actualMs: number) {
  probe.commits += 1;
  probe.renderMs.push(actualMs);
  // Done once the answer is marked done and every group of it is drawn parsed.
  const done = container.querySelector('.agent-message[data-status="done"]');
  if (probe.onDoneCommit && done && !done.querySelector("[data-markdown-pending]")) probe.onDoneCommit();
}

function Harness(props: { onReady: () => void }) {
  const [messages, setMessages] = useState<AgentMessage[]>([]);
  const { onReady } = props;
  useEffect(() => {
    probe.setMessages = setMessages;
    onReady();
  }, [onReady]);
  return (
    <Profiler id="agent-message-list" onRender={onListRender}>
      <AgentMessageList messages={messages} ariaLabel="Agent Chat" t={t} workspacePath="/w" />
    </Profiler>
  );
}

async function runList(round: number): Promise<ListRun> {
  const user: AgentMessage = { id: `u${round}`, role: "user", content: "Explain the fold", createdAt: Date.now() };
  const assistant: AgentMessage = { id: `a${round}`, role: "assistant", content: "", createdAt: Date.now(), status: "streaming" };
  let messages = [user, assistant];
  flushSync(() => probe.setMessages(messages));
  probe.commits = 0;
  probe.renderMs = [];
  const done = new Promise<void>((resolve) => (probe.onDoneCommit = resolve));
  const start = performance.now();
  const stopFrames = frameCounter();
  const session = { id: `s${round}`, title: "", createdAt: Date.now(), updatedAt: Date.now(), messages };
  const push = createStreamPipeline(session, { assistantId: assistant.id, userMessageId: user.id, contextTokenLimit: 128_000 }, (next) => {
    messages = next.messages;
    probe.setMessages(messages);
  });
  await feed(push);
  await done;
  const ms = performance.now() - start;
  probe.onDoneCommit = null;
  const frames = stopFrames();
  const body = container.querySelector(`[data-message-id="a${round}"][data-status="done"] .agent-message-body`);
  const message = messages[1];
  if (message.content.length !== DELTAS * DELTA_LENGTH || !body || body.querySelectorAll("li").length < DELTAS / 20) {
    throw new Error("the list did not draw the whole answer");
  }
  const renderMs = probe.renderMs.reduce((sum, value) => sum + value, 0);
  return { ms, commits: probe.commits, frames, renderMs, longestRenderMs: Math.max(...probe.renderMs) };
}

async function runPlain(): Promise<number> {
  const pre = document.getElementById("plain")!;
  pre.textContent = "";
  const node = document.createTextNode("");
  pre.appendChild(node);
  const start = performance.now();
  await feed((event) => {
    if (event.type === "delta") node.appendData(event.text ?? "");
  });
  // The <pre> is done once its text has been laid out.
  void pre.offsetHeight;
  const ms = performance.now() - start;
  if (node.data.length !== DELTAS * DELTA_LENGTH) throw new Error("the <pre> missed deltas");
  return ms;
}

async function run(): Promise<BenchResult> {
  await new Promise<void>((resolve) => createRoot(container).render(<Harness onReady={resolve} />));
  // One warm-up round of each, then rounds that alternate so both see the same machine.
  await runList(-1);
  await runPlain();
  const list: ListRun[] = [];
  const plain: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    list.push(await runList(round));
    plain.push(await runPlain());
  }
  return { list, plain };
}

const target = window as unknown as { __agentRenderBench?: BenchResult };
run().then(
  (result) => (target.__agentRenderBench = result),
  (error: unknown) => (target.__agentRenderBench = { error: String(error) }),
);
