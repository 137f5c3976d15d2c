// The stream path from the bridge listener to the message list, as the run
// registry wires it: a batcher that merges text deltas until the next frame
// (or 80 ms) and lets every other event pass at once after flushing, and the
// fold of each event into the assistant message. The record rows here are
// the two this stream needs ("delta" into `content`, "done" status); the
// answer structure is the real one.
import type { AgentMessage } from "../../src/platform/bridge/records";
import { applyAnswerStructureEvent, type AnswerStreamEvent } from "../../src/features/agent/stream/structure";

export type StreamEvent = AnswerStreamEvent;

const MERGED_TYPES = new Set(["delta", "thinking_delta"]);
const FLUSH_AFTER_MS = 80;

export function createBatcher(deliver: (event: StreamEvent) => void) {
  let pending: StreamEvent | null = null;
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (frame) cancelAnimationFrame(frame);
    if (timer) clearTimeout(timer);
    frame = 0;
    timer = null;
    const event = pending;
    pending = null;
    if (event) deliver(event);
  };
  return (event: StreamEvent) => {
    if (!MERGED_TYPES.has(event.type)) {
      flush();
      deliver(event);
      return;
    }
    if (pending && pending.type === event.type) {
      pending = { ...pending, text: `${pending.text ?? ""}${event.text ?? ""}` };
      return;
    }
    flush();
    pending = event;
    frame = requestAnimationFrame(flush);
    timer = setTimeout(flush, FLUSH_AFTER_MS);
  };
}

export function foldEvent(message: AgentMessage, event: StreamEvent, startedAt: number): AgentMessage {
  const now = Date.now();
  let next = message;
  if (event.type === "delta") next = { ...next, content: next.content + (event.text ?? "") };
  if (event.type === "done") next = { ...next, status: "done" };
  return applyAnswerStructureEvent(next, event, { now, generationStartedAt: startedAt });
}
