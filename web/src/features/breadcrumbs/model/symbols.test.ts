import { describe, expect, it } from "vitest";
import { breadcrumbItemsForPath } from "./segments";
import {
  extractDocumentSymbols,
  findDocumentSymbolPath,
  flattenDocumentSymbols,
  MAX_DOCUMENT_SYMBOLS,
  MAX_SYMBOL_DOCUMENT_LENGTH,
  symbolLanguageFor,
  type DocumentSymbol,
} from "./symbols";

type Flat = [name: string, kind: string, level: number, line: number];

function flat(languageId: string, lines: string[], treeSitterGrammar: string | null = null): Flat[] {
  return flattenDocumentSymbols(extractDocumentSymbols({ content: lines.join("\n"), languageId, treeSitterGrammar })).map(({ symbol }) => [
    symbol.name,
    symbol.kind,
    symbol.level,
    symbol.line,
  ]);
}

describe("extractors", () => {
  const cases: { name: string; language: string; grammar?: string; lines: string[]; symbols: Flat[] }[] = [
    {
      name: "Markdown: a heading in a fence is no symbol",
      language: "markdown",
      lines: ["# Title", "", "```", "# not a heading", "```", "~~~md", "## also not", "~~~", "## Real ##"],
      symbols: [["# Title", "heading", 1, 1], ["## Real", "heading", 2, 9]],
    },
    {
      name: "Markdown: setext headings and paragraphs below the last heading",
      language: "markdown",
      lines: ["Intro *text* here", "", "Top", "===", "", "First `code` [link](http://x) para", "continues", "", "- a list", "", "> quote", "", "Sub", "---", "", "| a | b |"],
      symbols: [
        ["Intro text here", "paragraph", 1, 1],
        ["# Top", "heading", 1, 3],
        ["First code link para", "paragraph", 2, 6],
        ["## Sub", "heading", 2, 13],
      ],
    },
    {
      name: "Python: nesting by indentation with tabs as two blanks",
      language: "python",
      lines: ["class A:", "  def m(self):", "\tdef n(self):", "    def inner():", "        pass", "async def top():", "  pass"],
      symbols: [
        ["A", "class", 1, 1],
        ["m", "method", 2, 2],
        ["n", "method", 2, 3],
        ["inner", "method", 3, 4],
        ["top", "function", 1, 6],
      ],
    },
    {
      name: "Rust: items, methods and impl naming",
      language: "rust",
      lines: [
        "pub(crate) struct Point { x: i32 }",
        "enum Shape {}",
        "pub trait Draw {}",
        "impl Point {",
        "    pub async fn new<'a>(s: &'a str) -> Self {",
        "        let c = '{';",
        "    }",
        "}",
        "impl<T: Draw> Draw for Vec<T> {",
        "}",
        "fn main() {}",
      ],
      symbols: [
        ["Point", "struct", 1, 1],
        ["Shape", "enum", 1, 2],
        ["Draw", "struct", 1, 3],
        ["Point", "namespace", 1, 4],
        ["new", "method", 2, 5],
        ["impl <T: Draw> Draw for Vec<T>", "namespace", 1, 9],
        ["main", "function", 1, 11],
      ],
    },
    {
      name: "TypeScript: classes, functions, arrows and method heads",
      language: "typescript",
      lines: [
        "export class Store {",
        "  private load(id: string): Promise<void> {",
        "    if (id) {",
        "    }",
        "  }",
        "}",
        "export async function run() {",
        "  for (const x of y) {",
        "  }",
        "}",
        "const add = (a: number, b: number) => a + b;",
        "// function commented() {",
        "const text = \"} {\";",
      ],
      symbols: [
        ["Store", "class", 1, 1],
        ["load", "method", 2, 2],
        ["run", "function", 1, 7],
        ["add", "function", 1, 11],
      ],
    },
    {
      name: "C++: an if line is no symbol; a const member of a qualified name is",
      language: "cpp",
      lines: [
        "namespace outer {",
        "template <typename T> class Box {",
        "  int size() const noexcept override {",
        "    if (x > 0) {",
        "      call(1);",
        "    }",
        "    return 0;",
        "  }",
        "};",
        "}",
        "int A::B::f() const {",
        "  /* { */ const char* s = \"{\"; // {",
        "}",
        "#define MAX(a, b) ((a) > (b) ? (a) : (b))",
        "DECLARE_THING(x)",
        "auto g(int a) -> int",
        "{",
        "}",
        "class Forward;",
        "struct S {};",
        "enum class Colour { Red };",
      ],
      symbols: [
        ["outer", "namespace", 1, 1],
        ["Box", "class", 2, 2],
        ["size", "method", 3, 3],
        ["A::B::f", "function", 1, 11],
        ["g", "function", 1, 16],
        ["S", "struct", 1, 20],
        ["Colour", "enum", 1, 21],
      ],
    },
    {
      name: "C through the grammar when the language is unknown",
      language: "plaintext",
      grammar: "c",
      lines: ["static void helper(void) {", "}", "int main(int argc, char **argv)", "{", "}"],
      symbols: [["helper", "function", 1, 1], ["main", "function", 1, 3]],
    },
    {
      name: "generic: function declarations only",
      language: "lua",
      lines: ["function build(a) {", "  function inner() {", "  }", "}", "if (x) {", "}"],
      symbols: [["build", "function", 1, 1], ["inner", "method", 2, 2]],
    },
  ];
  it.each(cases)("$name", ({ language, grammar, lines, symbols }) => {
    expect(flat(language, lines, grammar ?? null)).toEqual(symbols);
  });

  it("keeps 240 symbols, none beyond 1,000,000 characters, and cuts long names", () => {
    const many = Array.from({ length: 300 }, (_, index) => `void f${index}(void) {}`);
    const symbols = extractDocumentSymbols({ content: many.join("\n"), languageId: "c" });
    expect(symbols).toHaveLength(MAX_DOCUMENT_SYMBOLS);
    expect(symbols[239].name).toBe("f239");
    const long = `# ${"x".repeat(80)}`;
    const heading = extractDocumentSymbols({ content: long, languageId: "markdown" })[0];
    expect(heading.name).toBe(`# ${"x".repeat(69)}...`);
    const padded = `void f(void) {}\n${" ".repeat(MAX_SYMBOL_DOCUMENT_LENGTH)}`;
    expect(extractDocumentSymbols({ content: padded, languageId: "c" })).toEqual([]);
    expect(extractDocumentSymbols({ content: padded.slice(0, MAX_SYMBOL_DOCUMENT_LENGTH), languageId: "c" })).toHaveLength(1);
  });

  it("gives ids, end lines and the chain around a line", () => {
    const content = ["# One", "", "text", "## Two", "", "body", "# Three", "", "end"].join("\r\n");
    const symbols = extractDocumentSymbols({ content, languageId: "markdown" });
    const rows = flattenDocumentSymbols(symbols).map(({ symbol, depth }) => [symbol.id, symbol.endLine, depth]);
    expect(rows).toEqual([
      ["heading:1:1:one", 6, 0],
      ["paragraph:3:1:text", 3, 1],
      ["heading:4:1:two", 6, 1],
      ["paragraph:6:1:body", 6, 2],
      ["heading:7:1:three", 9, 0],
      ["paragraph:9:1:end", 9, 1],
    ]);
    const names = (chain: DocumentSymbol[]) => chain.map((symbol) => symbol.name);
    expect(names(findDocumentSymbolPath(symbols, 6))).toEqual(["# One", "## Two", "body"]);
    expect(names(findDocumentSymbolPath(symbols, 5))).toEqual(["# One", "## Two"]);
    expect(names(findDocumentSymbolPath(symbols, 8))).toEqual(["# Three"]);
  });
});

describe("extractor language", () => {
  it.each([
    { tab: { languageId: "cpp", path: "/w/a.txt" }, language: "cpp" },
    { tab: { languageId: "plaintext", path: "/w/main.C" }, language: "c" },
    { tab: { languageId: "plaintext", path: "/w/lib.hpp" }, language: "cpp" },
    { tab: { languageId: "plaintext", path: "/w/notes" }, language: "plaintext" },
    { tab: { languageId: "plaintext", path: "/w/.md" }, language: "plaintext" },
  ])("$tab.path in $tab.languageId reads as $language", ({ tab, language }) => {
    expect(symbolLanguageFor(tab)).toBe(language);
  });
});

describe("path segments", () => {
  const cases = [
    {
      name: "inside the workspace",
      file: "/home/u/proj/src/main.c",
      workspace: "/home/u/proj",
      segments: [
        ["proj", "/home/u/proj", "directory", "/home/u/proj"],
        ["src", "/home/u/proj/src", "directory", "/home/u/proj/src"],
        ["main.c", "/home/u/proj/src/main.c", "file", "/home/u/proj/src"],
      ],
    },
    {
      name: "outside the workspace from the segment /",
      file: "/etc/app\\conf.ini",
      workspace: "/home/u/proj",
      segments: [
        ["/", "/", "directory", "/"],
        ["etc", "/etc", "directory", "/etc"],
        ["app\\conf.ini", "/etc/app\\conf.ini", "file", "/etc"],
      ],
    },
    {
      name: "a name differing by case is outside",
      file: "/home/u/Proj/a.txt",
      workspace: "/home/u/proj",
      segments: [
        ["/", "/", "directory", "/"],
        ["home", "/home", "directory", "/home"],
        ["u", "/home/u", "directory", "/home/u"],
        ["Proj", "/home/u/Proj", "directory", "/home/u/Proj"],
        ["a.txt", "/home/u/Proj/a.txt", "file", "/home/u/Proj"],
      ],
    },
    { name: "without a workspace", file: "/a.txt", workspace: null, segments: [["/", "/", "directory", "/"], ["a.txt", "/a.txt", "file", "/"]] },
  ];
  it.each(cases)("$name", ({ file, workspace, segments }) => {
    expect(breadcrumbItemsForPath(file, workspace).map((item) => [item.label, item.path, item.kind, item.menuPath])).toEqual(segments);
  });
});
