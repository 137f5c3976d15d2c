// Parsed Markdown groups, shared by every drawn answer. A group of a
// streaming answer, and any group too long to parse while the page waits, is
// parsed by a worker while the page goes on taking the stream and input; it
// is drawn as plain text until its tree arrives, and trees that arrive are
// handed to their groups together at the next animation frame, so that they
// join the frame's one commit. Other groups are parsed at once.
//
// A group the worker cannot parse within PARSE_BUDGET_MS stays plain text:
// the worker is ended and a new one takes the groups after it. A model
// answer or a session file may hold text the parser needs minutes for, and
// the page must keep drawing and answering meanwhile.
//
// A long group that crosses the nesting bounds early (an answer of thousands
// of nested list levels or quotes, a line of thousands of emphasis marks) is
// not sent at all: its bounds are found here by a read that stops where they
// are crossed, the short head is parsed here, and the rest is drawn as plain
// text at once.
import type { Root } from "hast";
import { boundMarkdownHead } from "../../../shared/model/markdown-bounds";
import { markdownNeedsMath, parseBoundedMarkdownTree, parseMarkdownTree, plainMarkdownTree } from "./markdownTree";
import type { MarkdownParseReply, MarkdownParseRequest } from "./markdownWorker";

// Trees kept for groups drawn again (a list drawn anew, a session opened again).
const CACHE_LIMIT = 512;
const cache = new Map<string, Root>();

/** Time the worker may spend on one group before it is drawn as plain text. */
export const PARSE_BUDGET_MS = 1000;
/** Groups longer than this are never parsed on the page's thread. */
export const SYNC_PARSE_CHARS = 16_000;
// A worker that never starts (or stops answering between groups) leaves its
// groups plain; after this long its groups are parsed here, or drawn plain
// when they are too long for that.
const WORKER_SILENCE_MS = 5000;
// The budget's timer may run late because the page's own thread was busy
// (drawing a long answer, say); the worker's reply may then be waiting
// behind it, in a queue the timer does not see. Such a timer looks again a
// moment later, once the page has taken what was waiting, and gives the
// group up only when it runs on time, or when the page stayed busy for
// longer than LATE_TIMER_LIMIT_MS past the budget.
const LATE_TIMER_MS = 100;
const LATE_RECHECK_MS = 50;
const LATE_TIMER_LIMIT_MS = 5000;

type Worker_ = { post: (request: MarkdownParseRequest) => void; stop: () => void };
type WorkerReply = MarkdownParseReply | { ready: true };
let worker: Worker_ | null = null;
let workerReady = false;
let workerFailed = false;
let nextId = 1;
/** Groups sent to the worker in the order it takes them, by request id, and their texts. */
const inFlight = new Map<number, MarkdownParseRequest>();
const inFlightTexts = new Set<string>();
const listeners = new Map<string, Set<() => void>>();
let ready: string[] = [];
/** When the worker began the first group of `inFlight`. */
let headStartedAt = 0;
let watchdog: ReturnType<typeof setTimeout> | null = null;

let frame: number | null = null;

/** Restarts the wait for the worker's next reply while it holds groups. */
function watch(): void {
  if (watchdog !== null) clearTimeout(watchdog);
  watchdog = null;
  if (inFlight.size === 0) return;
  if (!workerReady) {
    watchdog = setTimeout(() => {
      watchdog = null;
      worker?.stop();
      fail();
    }, WORKER_SILENCE_MS);
    return;
  }
  armOverrun(headStartedAt + PARSE_BUDGET_MS);
}

let overrunDue = 0;

function armOverrun(due: number): void {
  overrunDue = due;
  watchdog = setTimeout(overrun, Math.max(0, due - Date.now()));
}

/** The worker spent its budget on its current group: that group stays plain, a new worker takes the rest. */
function overrun(): void {
  watchdog = null;
  const now = Date.now();
  if (now - overrunDue > LATE_TIMER_MS && now - headStartedAt < PARSE_BUDGET_MS + LATE_TIMER_LIMIT_MS) {
    armOverrun(now + LATE_RECHECK_MS);
    return;
  }
  const head = inFlight.entries().next();
  if (head.done) return;
  const [id, request] = head.value;
  inFlight.delete(id);
  inFlightTexts.delete(request.text);
  remember(request.text, plainMarkdownTree(request.text));
  announce(request.text);
  worker?.stop();
  worker = null;
  workerReady = false;
  const rest = [...inFlight.values()];
  inFlight.clear();
  inFlightTexts.clear();
  for (const waiting of rest) send(waiting.text, waiting.math);
  // With no group waiting, the next one starts a worker when it comes.
  if (rest.length > 0 && worker === null) fail(rest.map((waiting) => waiting.text));
}

function remember(text: string, tree: Root): Root {
  if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  cache.set(text, tree);
  return tree;
}

/** Hands the groups whose trees arrived (or which must now be parsed here) to their listeners, once per frame. */
function announce(text: string): void {
  ready.push(text);
  if (frame !== null) return;
  const flush = () => {
    frame = null;
    const texts = ready;
    ready = [];
    for (const done of texts) listeners.get(done)?.forEach((listener) => listener());
  };
  frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(flush) : (setTimeout(flush, 16) as unknown as number);
}

/** No worker any more: its groups are parsed here when drawn again, the long ones drawn plain. */
function fail(extra: readonly string[] = []): void {
  workerFailed = true;
  worker = null;
  workerReady = false;
  if (watchdog !== null) clearTimeout(watchdog);
  watchdog = null;
  const texts = [...inFlightTexts, ...extra];
  inFlight.clear();
  inFlightTexts.clear();
  for (const text of texts) {
    if (text.length > SYNC_PARSE_CHARS) remember(text, plainMarkdownTree(text));
    announce(text);
  }
}

function startWorker(): Worker_ | null {
  if (worker || workerFailed) return worker;
  if (typeof Worker !== "function") {
    workerFailed = true;
    return null;
  }
  try {
    const instance = new Worker(new URL("./markdownWorker.ts", import.meta.url), { type: "module" });
    const current: Worker_ = { post: (request) => instance.postMessage(request), stop: () => instance.terminate() };
    instance.onmessage = (event: MessageEvent<WorkerReply>) => {
      if (worker !== current) return;
      const reply = event.data;
      headStartedAt = Date.now();
      if ("ready" in reply) {
        workerReady = true;
        watch();
        return;
      }
      const request = inFlight.get(reply.id);
      if (request === undefined) return;
      inFlight.delete(reply.id);
      inFlightTexts.delete(request.text);
      watch();
      // A group the worker could not parse is parsed here when it is drawn
      // again, unless it is too long for that.
      if ("tree" in reply) remember(request.text, reply.tree);
      else if (request.text.length > SYNC_PARSE_CHARS) remember(request.text, plainMarkdownTree(request.text));
      announce(request.text);
    };
    instance.onerror = () => {
      if (worker !== current) return;
      instance.terminate();
      fail();
    };
    worker = current;
    workerReady = false;
  } catch {
    fail();
  }
  return worker;
}

/** Queues the group for the worker; false when there is no worker. */
function send(text: string, math: boolean | undefined): boolean {
  const target = startWorker();
  if (!target) return false;
  const request: MarkdownParseRequest = { id: nextId++, text, math };
  inFlight.set(request.id, request);
  inFlightTexts.add(text);
  target.post(request);
  if (inFlight.size === 1) {
    headStartedAt = Date.now();
    watch();
  } else if (watchdog === null) watch();
  return true;
}

/**
 * The tree of a Markdown group, or null while a worker parses it. With
 * `mayDefer` (the text still streams) a group not yet parsed goes to the
 * worker, and so does a group too long to parse here; otherwise it is parsed
 * at once, unless the worker already has it. Math is parsed here (its
 * renderer needs the page's document), except in a group too long for that,
 * whose formulas are drawn as their text.
 */
export function markdownTreeFor(text: string, mayDefer: boolean): Root | null {
  const cached = cache.get(text);
  if (cached) return cached;
  if (inFlightTexts.has(text)) return null;
  const long = text.length > SYNC_PARSE_CHARS;
  // Only a text cut at a line within its first characters has a head short
  // enough to parse here.
  const bounded = long ? boundMarkdownHead(text, SYNC_PARSE_CHARS) : null;
  if (bounded) return remember(text, parseBoundedMarkdownTree(text, bounded));
  const math = markdownNeedsMath(text);
  if ((mayDefer && !math) || long) {
    if (send(text, math ? false : undefined)) return null;
    if (long) return remember(text, plainMarkdownTree(text));
  }
  return remember(text, parseMarkdownTree(text));
}

/** Calls `listener` at the frame after the group's tree arrived; returns the unsubscribe. */
export function whenMarkdownParsed(text: string, listener: () => void): () => void {
  let set = listeners.get(text);
  if (!set) {
    set = new Set();
    listeners.set(text, set);
  }
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0 && listeners.get(text) === set) listeners.delete(text);
  };
}

/**
 * Starts the worker ahead of its first group (the renderer calls this when
 * the window is idle): a worker loads its own copy of the parser first, and
 * a long answer opened later should not wait for that as well.
 */
export function prepareMarkdownWorker(): void {
  startWorker();
}

/** True when groups of streaming text are parsed off the main thread. */
export function markdownWorkerAvailable(): boolean {
  return !workerFailed && typeof Worker === "function";
}

/** True while the worker still parses the group. */
export function markdownParsePending(text: string): boolean {
  return inFlightTexts.has(text);
}
