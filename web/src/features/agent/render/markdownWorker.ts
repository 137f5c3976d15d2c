// Parses Markdown groups of a streaming answer off the page's main thread, so
// that the page keeps taking stream events and drawing while the parser runs.
// The tree is made safe here by the same function the page uses.
import type { Root } from "hast";
import { parseMarkdownTree } from "./markdownTree";

/** `math` false: the group is parsed without formulas (they need the page's document). */
export type MarkdownParseRequest = { id: number; text: string; math?: boolean };
export type MarkdownParseReply = { id: number; tree: Root } | { id: number; error: string };

const scope = globalThis as unknown as {
  onmessage: ((event: MessageEvent<MarkdownParseRequest>) => void) | null;
  postMessage: (reply: MarkdownParseReply) => void;
};

scope.onmessage = (event) => {
  const { id, text, math } = event.data;
  try {
    scope.postMessage({ id, tree: parseMarkdownTree(text, { math }) });
  } catch (error) {
    scope.postMessage({ id, error: String(error) });
  }
};

// The page counts a group's time from this message on, not from the worker's start.
scope.postMessage({ ready: true } as unknown as MarkdownParseReply);
