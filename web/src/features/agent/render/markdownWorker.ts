// Parses Markdown groups of a streaming answer off the page's main thread, so
// that the page keeps taking stream events and drawing while the parser runs.
// The tree is made safe here by the same function the page uses.
import type { Root } from "hast";
import { parseMarkdownTree } from "./markdownTree";

export type MarkdownParseRequest = { id: number; text: string };
export type MarkdownParseReply = { id: number; tree: Root } | { id: number; error: string };

const scope = globalThis as unknown as {
  onmessage: ((event: MessageEvent<MarkdownParseRequest>) => void) | null;
  postMessage: (reply: MarkdownParseReply) => void;
};

scope.onmessage = (event) => {
  const { id, text } = event.data;
  try {
    scope.postMessage({ id, tree: parseMarkdownTree(text) });
  } catch (error) {
    scope.postMessage({ id, error: String(error) });
  }
};
