// Parsed Markdown groups, shared by every drawn answer. A group of a
// streaming answer is parsed by a worker while the page goes on taking the
// stream; it is drawn as plain text until its tree arrives, and trees that
// arrive are handed to their groups together at the next animation frame, so
// that they join the frame's one commit. Without a worker (or once it has
// failed) and for text that is not streaming, groups are parsed at once.
import type { Root } from "hast";
import { markdownNeedsMath, parseMarkdownTree } from "./markdownTree";
import type { MarkdownParseReply, MarkdownParseRequest } from "./markdownWorker";

// Trees kept for groups drawn again (a list drawn anew, a session opened again).
const CACHE_LIMIT = 512;
const cache = new Map<string, Root>();

type Worker_ = { post: (request: MarkdownParseRequest) => void; stop: () => void };
let worker: Worker_ | null = null;
let workerFailed = false;
let nextId = 1;
/** Groups sent to the worker, by request id and by text. */
const inFlight = new Map<number, string>();
const inFlightTexts = new Set<string>();
const listeners = new Map<string, Set<() => void>>();
let ready: string[] = [];
// A worker that stops answering (or never starts) leaves its groups plain;
// after this long without a reply the groups are parsed here instead.
const WORKER_SILENCE_MS = 5000;
let watchdog: ReturnType<typeof setTimeout> | null = null;

let frame: number | null = null;

/** Restarts the wait for the worker's next reply while it holds groups. */
function watch(): void {
  if (watchdog !== null) clearTimeout(watchdog);
  watchdog = null;
  if (inFlight.size === 0) return;
  watchdog = setTimeout(() => {
    watchdog = null;
    worker?.stop();
    fail();
  }, WORKER_SILENCE_MS);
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

function fail(): void {
  workerFailed = true;
  worker = null;
  if (watchdog !== null) clearTimeout(watchdog);
  watchdog = null;
  const texts = [...inFlightTexts];
  inFlight.clear();
  inFlightTexts.clear();
  texts.forEach(announce);
}

function startWorker(): Worker_ | null {
  if (worker || workerFailed) return worker;
  if (typeof Worker !== "function") {
    workerFailed = true;
    return null;
  }
  try {
    const instance = new Worker(new URL("./markdownWorker.ts", import.meta.url), { type: "module" });
    instance.onmessage = (event: MessageEvent<MarkdownParseReply>) => {
      const reply = event.data;
      const text = inFlight.get(reply.id);
      if (text === undefined) return;
      inFlight.delete(reply.id);
      inFlightTexts.delete(text);
      watch();
      // A group the worker could not parse is parsed here when it is drawn again.
      if ("tree" in reply) remember(text, reply.tree);
      announce(text);
    };
    instance.onerror = () => {
      instance.terminate();
      fail();
    };
    worker = { post: (request) => instance.postMessage(request), stop: () => instance.terminate() };
  } catch {
    fail();
  }
  return worker;
}

/**
 * The tree of a Markdown group, or null while a worker parses it. With
 * `mayDefer` (the text still streams) a group not yet parsed goes to the
 * worker; otherwise it is parsed at once, unless the worker already has it.
 * Math is always parsed here: its renderer needs the page's document.
 */
export function markdownTreeFor(text: string, mayDefer: boolean): Root | null {
  const cached = cache.get(text);
  if (cached) return cached;
  if (inFlightTexts.has(text)) return null;
  if (mayDefer && !markdownNeedsMath(text)) {
    const target = startWorker();
    if (target) {
      const id = nextId++;
      inFlight.set(id, text);
      inFlightTexts.add(text);
      target.post({ id, text });
      if (watchdog === null) watch();
      return null;
    }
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

/** True when groups of streaming text are parsed off the main thread. */
export function markdownWorkerAvailable(): boolean {
  return !workerFailed && typeof Worker === "function";
}

/** True while the worker still parses the group. */
export function markdownParsePending(text: string): boolean {
  return inFlightTexts.has(text);
}
