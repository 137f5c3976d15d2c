// The grammar runtime: the parser core loaded once per page, each grammar's
// language and compiled query cached, and highlighting of a whole text.
import type { Language, Parser, Query, Tree } from "web-tree-sitter";
import type { TreeSitterGrammar } from "../../../workbench/documents/model/languages";
import { marksFromCaptures, type GrammarMark } from "./model/captures";
import { GRAMMAR_SOURCES, loadRuntimeWasmUrl } from "./sources";

/** Texts longer than this are not parsed. */
export const MAX_TREE_SITTER_DOCUMENT_LENGTH = 1_000_000;

type Runtime = typeof import("web-tree-sitter");
export type LoadedGrammar = { grammar: TreeSitterGrammar; language: Language; query: Query; parser: Parser };

/** Reads an asset's bytes; the page fetches it, the tests read it from disk. */
export type AssetReader = (url: string) => Promise<Uint8Array>;

async function fetchAsset(url: string): Promise<Uint8Array> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

let readAsset: AssetReader = fetchAsset;
let runtime: Promise<Runtime> | null = null;
const grammars = new Map<TreeSitterGrammar, Promise<LoadedGrammar>>();
const warned = new Set<TreeSitterGrammar>();

/** Replaces how assets are read (tests read from disk). */
export function setGrammarAssetReader(reader: AssetReader): void {
  readAsset = reader;
}

function loadRuntime(): Promise<Runtime> {
  runtime ??= (async () => {
    const [module, wasm] = await Promise.all([import("web-tree-sitter"), loadRuntimeWasmUrl()]);
    const wasmBinary = await readAsset(wasm.default);
    await module.Parser.init({ wasmBinary });
    return module;
  })().catch((error: unknown) => {
    runtime = null;
    throw error;
  });
  return runtime;
}

async function loadGrammarUncached(grammar: TreeSitterGrammar): Promise<LoadedGrammar> {
  const source = GRAMMAR_SOURCES[grammar];
  const module = await loadRuntime();
  const [wasm, ...queries] = await Promise.all([source.wasm(), ...source.queries.map((load) => load())]);
  const language = await module.Language.load(await readAsset(wasm.default));
  const text = queries.map((query) => query.default).join("\n");
  const query = new module.Query(language, source.adjustQuery ? source.adjustQuery(text) : text);
  const parser = new module.Parser();
  parser.setLanguage(language);
  return { grammar, language, query, parser };
}

/**
 * A grammar's parser and query, created once. A failed load leaves the cache,
 * so the next use tries again, and is warned about once per grammar.
 */
export function loadGrammar(grammar: TreeSitterGrammar): Promise<LoadedGrammar> {
  let loading = grammars.get(grammar);
  if (!loading) {
    loading = loadGrammarUncached(grammar).catch((error: unknown) => {
      grammars.delete(grammar);
      if (!warned.has(grammar)) {
        warned.add(grammar);
        console.warn(`Grammar "${grammar}" failed to load: ${error instanceof Error ? error.message : String(error)}`);
      }
      throw error;
    });
    grammars.set(grammar, loading);
  }
  return loading;
}

/** The marks of a parsed tree, of the captures overlapping a range when one is given. */
export function marksOfTree(loaded: LoadedGrammar, tree: Tree, textLength: number, narrow = false, range?: { from: number; to: number }): GrammarMark[] {
  const options = range ? { startIndex: range.from, endIndex: range.to } : undefined;
  const captures = loaded.query.captures(tree.rootNode, options).map((capture) => ({ name: capture.name, from: capture.node.startIndex, to: capture.node.endIndex }));
  return marksFromCaptures(captures, textLength, narrow);
}

/** Highlights a whole text; texts above the parse limit get no marks. */
export async function highlightGrammarText(grammar: TreeSitterGrammar, text: string, narrow = false): Promise<GrammarMark[]> {
  if (text.length > MAX_TREE_SITTER_DOCUMENT_LENGTH) return [];
  const loaded = await loadGrammar(grammar);
  const tree = loaded.parser.parse(text);
  if (!tree) return [];
  try {
    return marksOfTree(loaded, tree, text.length, narrow);
  } finally {
    tree.delete();
  }
}

/** Forgets every loaded grammar and the runtime (tests). */
export function resetGrammarRuntimeForTests(): void {
  runtime = null;
  grammars.clear();
  warned.clear();
  readAsset = fetchAsset;
}
