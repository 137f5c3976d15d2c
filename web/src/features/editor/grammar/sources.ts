// Where each grammar's module and highlight query come from. Everything is
// imported lazily: a module as an asset URL, a query as text.
import type { TreeSitterGrammar } from "../../../workbench/documents/model/languages";

type UrlModule = { default: string };
type TextModule = { default: string };

export type GrammarSource = {
  wasm: () => Promise<UrlModule>;
  queries: Array<() => Promise<TextModule>>;
  /** Applied to the joined query text before it is compiled. */
  adjustQuery?: (query: string) => string;
};

/** No published query exists for INI; this one names sections, keys, values and comments. */
export const INI_HIGHLIGHT_QUERY = "(section_name (text) @type) (setting_name) @property (setting_value) @string (comment) @comment\n";

export const GRAMMAR_SOURCES: Record<TreeSitterGrammar, GrammarSource> = {
  bash: {
    wasm: () => import("tree-sitter-bash/tree-sitter-bash.wasm?url"),
    queries: [() => import("tree-sitter-bash/queries/highlights.scm?raw")],
  },
  batch: {
    wasm: () => import("tree-sitter-batch/tree-sitter-batch.wasm?url"),
    queries: [() => import("tree-sitter-batch/queries/highlights.scm?raw")],
    // The runtime's regular expressions take no inline case flag.
    adjustQuery: (query) => query.split("(?i)").join(""),
  },
  c: {
    wasm: () => import("tree-sitter-c/tree-sitter-c.wasm?url"),
    queries: [() => import("tree-sitter-c/queries/highlights.scm?raw")],
  },
  cpp: {
    wasm: () => import("tree-sitter-cpp/tree-sitter-cpp.wasm?url"),
    // The C++ query only adds to the C one.
    queries: [() => import("tree-sitter-c/queries/highlights.scm?raw"), () => import("tree-sitter-cpp/queries/highlights.scm?raw")],
  },
  html: {
    wasm: () => import("tree-sitter-html/tree-sitter-html.wasm?url"),
    queries: [() => import("tree-sitter-html/queries/highlights.scm?raw")],
  },
  ini: {
    wasm: () => import("@vscode/tree-sitter-wasm/wasm/tree-sitter-ini.wasm?url"),
    queries: [() => Promise.resolve({ default: INI_HIGHLIGHT_QUERY })],
  },
  json: {
    wasm: () => import("tree-sitter-json/tree-sitter-json.wasm?url"),
    queries: [() => import("tree-sitter-json/queries/highlights.scm?raw")],
  },
  powershell: {
    wasm: () => import("tree-sitter-powershell/tree-sitter-powershell.wasm?url"),
    queries: [() => import("tree-sitter-powershell/queries/highlights.scm?raw")],
  },
  python: {
    wasm: () => import("tree-sitter-python/tree-sitter-python.wasm?url"),
    queries: [() => import("tree-sitter-python/queries/highlights.scm?raw")],
  },
  rust: {
    wasm: () => import("tree-sitter-rust/tree-sitter-rust.wasm?url"),
    queries: [() => import("tree-sitter-rust/queries/highlights.scm?raw")],
  },
  toml: {
    wasm: () => import("@tree-sitter-grammars/tree-sitter-toml/tree-sitter-toml.wasm?url"),
    queries: [() => import("@tree-sitter-grammars/tree-sitter-toml/queries/highlights.scm?raw")],
  },
  xml: {
    wasm: () => import("../../../../generated/tree-sitter-xml.wasm?url"),
    queries: [() => import("../../../../third_party/tree-sitter-xml/queries/xml/highlights.scm?raw")],
  },
  yaml: {
    wasm: () => import("@tree-sitter-grammars/tree-sitter-yaml/tree-sitter-yaml.wasm?url"),
    queries: [() => import("@tree-sitter-grammars/tree-sitter-yaml/queries/highlights.scm?raw")],
  },
};

/** The parser core's module. */
export const loadRuntimeWasmUrl = (): Promise<UrlModule> => import("web-tree-sitter/web-tree-sitter.wasm?url");
