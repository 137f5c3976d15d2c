// @vitest-environment node
import { readFile } from "node:fs/promises";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { highlightCode, registerCodeHighlighter } from "../../../shared/highlight";
import { TREE_SITTER_GRAMMARS, type TreeSitterGrammar } from "../../../workbench/documents/model/languages";
import { EditorState } from "@codemirror/state";
import { installCodeBlockHighlighter } from "./code-blocks";
import { treeEditsOf } from "./edits";
import { DocumentHighlighter } from "./highlighter";
import { lineReader } from "./plugin";
import { highlightGrammarText, loadGrammar, MAX_TREE_SITTER_DOCUMENT_LENGTH, resetGrammarRuntimeForTests, setGrammarAssetReader } from "./runtime";
import { GRAMMAR_SOURCES } from "./sources";

const WEB_ROOT = resolve(__dirname, "../../../..");

/** Asset URLs as Vite hands them out, read from disk. */
function assetPath(url: string): string {
  const path = url.split("?")[0];
  return path.startsWith("/@fs/") ? path.slice("/@fs".length) : resolve(WEB_ROOT, `.${path}`);
}

async function readFromDisk(url: string): Promise<Uint8Array> {
  return new Uint8Array(await readFile(assetPath(url)));
}

type Sample = { grammar: TreeSitterGrammar; text: string; classes: string[] };

const SAMPLES: Sample[] = [
  { grammar: "bash", text: 'if [ -f x ]; then echo "hi"; fi # done\n', classes: ["cm-ts-keyword", "cm-ts-string", "cm-ts-comment"] },
  { grammar: "batch", text: "@echo off\nREM note\nset NAME=value\n", classes: ["cm-ts-keyword", "cm-ts-comment"] },
  { grammar: "c", text: "/* c */\nint main(void) { return 0; }\n", classes: ["cm-ts-keyword", "cm-ts-comment", "cm-ts-number", "cm-ts-function"] },
  { grammar: "cpp", text: "namespace a { class B { public: int f() const { return 1; } }; }\n", classes: ["cm-ts-keyword", "cm-ts-type", "cm-ts-number"] },
  { grammar: "html", text: '<!-- c --><p class="x">hi</p>\n', classes: ["cm-ts-keyword", "cm-ts-comment", "cm-ts-string"] },
  { grammar: "ini", text: "; note\n[section]\nkey=value\n", classes: ["cm-ts-type", "cm-ts-function", "cm-ts-string", "cm-ts-comment"] },
  { grammar: "json", text: '{"a": [1, true, null, "s"]}\n', classes: ["cm-ts-string", "cm-ts-number"] },
  { grammar: "powershell", text: '# note\nif ($a -eq 1) { Write-Host "hi" }\n', classes: ["cm-ts-keyword", "cm-ts-comment", "cm-ts-string"] },
  { grammar: "python", text: 'def f(x):\n    return "s" # c\n', classes: ["cm-ts-keyword", "cm-ts-function", "cm-ts-string", "cm-ts-comment"] },
  { grammar: "rust", text: 'fn main() { let x: u32 = 1; println!("{}", x); } // c\n', classes: ["cm-ts-keyword", "cm-ts-type", "cm-ts-number", "cm-ts-comment"] },
  { grammar: "toml", text: '# c\n[table]\nkey = "v"\nn = 1\n', classes: ["cm-ts-comment", "cm-ts-string", "cm-ts-number"] },
  { grammar: "xml", text: '<?xml version="1.0"?>\n<!-- c -->\n<a b="c">t</a>\n', classes: ["cm-ts-keyword", "cm-ts-comment", "cm-ts-string"] },
  { grammar: "yaml", text: "# c\nkey: 'v'\nn: 1\nb: true\n", classes: ["cm-ts-comment", "cm-ts-string", "cm-ts-number"] },
];

function classesOf(text: string, marks: { from: number; to: number; className: string }[]): Set<string> {
  expect(marks.every((mark) => mark.from >= 0 && mark.to <= text.length && mark.from < mark.to)).toBe(true);
  return new Set(marks.map((mark) => mark.className));
}

describe("grammar highlighting", () => {
  beforeEach(() => {
    resetGrammarRuntimeForTests();
    setGrammarAssetReader(readFromDisk);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    registerCodeHighlighter(null);
  });

  it("has a sample for every shipped grammar", () => {
    expect(SAMPLES.map((sample) => sample.grammar).sort()).toEqual([...TREE_SITTER_GRAMMARS].sort());
  });

  it.each(SAMPLES)("$grammar parses its sample without errors and yields its classes", async ({ grammar, text, classes }) => {
    const loaded = await loadGrammar(grammar);
    const tree = loaded.parser.parse(text)!;
    expect(tree.rootNode.hasError).toBe(false);
    tree.delete();
    const found = classesOf(text, await highlightGrammarText(grammar, text));
    for (const className of classes) expect(found, `${grammar} ${className}`).toContain(className);
  });

  it("compiles the C query followed by the C++ additions against the C++ grammar", async () => {
    expect(GRAMMAR_SOURCES.cpp.queries).toHaveLength(2);
    const cpp = await loadGrammar("cpp");
    const c = await loadGrammar("c");
    expect(cpp.query.patternCount()).toBeGreaterThan(c.query.patternCount());
  });

  it("drops the batch query's inline case flag before compiling", () => {
    expect(GRAMMAR_SOURCES.batch.adjustQuery!('((x) @k (#match? @k "(?i)^echo$"))')).toBe('((x) @k (#match? @k "^echo$"))');
  });

  it("gives a text above the parse limit no marks", async () => {
    const big = `[${"1,".repeat((MAX_TREE_SITTER_DOCUMENT_LENGTH - 1) / 2)}1]`;
    expect(big.length).toBe(MAX_TREE_SITTER_DOCUMENT_LENGTH + 1);
    expect(await highlightGrammarText("json", big)).toEqual([]);
    expect((await highlightGrammarText("json", big.slice(0, 1001) + "]")).length).toBeGreaterThan(0);
  });

  it("warns once about a truncated module and tries again on the next parse", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    let truncate = true;
    setGrammarAssetReader(async (url) => {
      const bytes = await readFromDisk(url);
      return truncate && url.includes("tree-sitter-json") ? bytes.slice(0, 100) : bytes;
    });
    await expect(highlightGrammarText("json", "[1]")).rejects.toThrow();
    await expect(highlightGrammarText("json", "[1]")).rejects.toThrow();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain('"json"');
    truncate = false;
    expect((await highlightGrammarText("json", "[1]")).map((mark) => mark.className)).toEqual(["cm-ts-number"]);
  });

  it.each([
    { name: "typing inside a function", changes: [{ from: 40, insert: "x + " }] },
    { name: "a new line with a keyword", changes: [{ from: 0, insert: "static int z = 1; /* 注释 */\n" }] },
    { name: "deleting across lines", changes: [{ from: 10, to: 50 }] },
    { name: "two edits at once", changes: [{ from: 3, to: 4, insert: "中文" }, { from: 60, insert: "\n// end" }] },
  ])("re-parses incrementally to the marks of a full parse: $name", async ({ changes }) => {
    const loaded = await loadGrammar("c");
    const before = '/* 头 */\nint f(int a) {\n  return a * 2; /* ü */\n}\nchar *s = "中文";\nint g(void) { return f(3); }\n';
    const state = EditorState.create({ doc: before });
    const transaction = state.update({ changes });
    const after = transaction.newDoc.toString();
    const incremental = new DocumentHighlighter(loaded);
    incremental.parse(before);
    incremental.edit(treeEditsOf(transaction.changes, state.doc));
    // The editor hands the parser its text a line at a time.
    incremental.parse(lineReader(transaction.newDoc));
    const full = new DocumentHighlighter(loaded);
    full.parse(after);
    const marks = full.marks(after.length);
    expect(incremental.marks(after.length)).toEqual(marks);
    // Offsets count UTF-16 code units: the keyword after the non-ASCII text is still "int".
    expect(marks.filter((mark) => mark.className === "cm-ts-type" || mark.className === "cm-ts-keyword").map((mark) => after.slice(mark.from, mark.to))).toContain("int");
    const lastReturn = after.lastIndexOf("return");
    expect(marks.some((mark) => mark.from === lastReturn && mark.to === lastReturn + 6)).toBe(true);
    // A range takes only the captures that overlap it.
    expect(full.marks(after.length, { from: lastReturn, to: lastReturn + 6 }).every((mark) => mark.to > lastReturn - 40)).toBe(true);
    incremental.dispose();
    full.dispose();
  });

  it("highlights message code blocks with the narrower classes only", async () => {
    installCodeBlockHighlighter();
    const text = "struct P { int x; }; int f(struct P *p) { return p->x + 1; }\n";
    const ranges = (await highlightCode("cpp", text))!;
    const classes = new Set(ranges.map((range) => range.className));
    expect(classes).toContain("cm-ts-keyword");
    expect(classes).toContain("cm-ts-function");
    // The field access and the operator are marked in the editor but not in a message.
    const editorMarks = await highlightGrammarText("cpp", text);
    const at = text.indexOf("->");
    expect(editorMarks.some((mark) => mark.from === at)).toBe(true);
    expect(ranges.some((range) => range.start === at)).toBe(false);
    const field = text.lastIndexOf("x");
    expect(editorMarks.some((mark) => mark.from === field)).toBe(true);
    expect(ranges.some((range) => range.start === field)).toBe(false);
  });
});
