// Document symbols for the breadcrumb bar: small line-based extractors per
// language (not a language server), folded into a tree with line ranges.

export const MAX_DOCUMENT_SYMBOLS = 240;
export const MAX_SYMBOL_DOCUMENT_LENGTH = 1_000_000;
export const SYMBOL_REFRESH_DEBOUNCE_MS = 250;
const NAME_LIMIT = 72;
const NAME_CUT = 69;

export type DocumentSymbolKind = "heading" | "paragraph" | "class" | "struct" | "enum" | "namespace" | "function" | "method";

export type DocumentSymbol = {
  id: string;
  name: string;
  kind: DocumentSymbolKind;
  level: number;
  line: number;
  column: number;
  endLine: number;
  children: DocumentSymbol[];
};

type RawSymbol = { name: string; kind: DocumentSymbolKind; level: number; line: number; column: number };

export type SymbolDocument = { content: string; languageId: string; treeSitterGrammar?: string | null };

const LINE_BREAK = /\r\n|\r|\n/;

function cleanName(name: string): string {
  const collapsed = name.replace(/\s+/g, " ").trim();
  return collapsed.length > NAME_LIMIT ? `${collapsed.slice(0, NAME_CUT)}...` : collapsed;
}

function slug(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

function leadingColumn(line: string): number {
  const match = /^[ \t]*/.exec(line);
  return (match ? match[0].length : 0) + 1;
}

// Markdown: ATX and setext headings outside fences, and the first line of
// each paragraph one level below the last heading.
const ATX = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?[ \t]*$/;
const SETEXT = /^ {0,3}(=+|-+)[ \t]*$/;
const NOT_PARAGRAPH = /^[ \t]*(?:[-*+][ \t]|\d+[.)][ \t]|>|\|)/;

function markdownName(text: string): string {
  return text
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/`/g, "")
    .replace(/[*_~#]/g, "");
}

function markdownSymbols(lines: string[]): RawSymbol[] {
  const symbols: RawSymbol[] = [];
  let fenced = false;
  let afterBlank = true;
  let headingLevel = 0;
  for (let index = 0; index < lines.length && symbols.length < MAX_DOCUMENT_SYMBOLS; index += 1) {
    const line = lines[index];
    const trimmed = line.trim();
    if (trimmed.startsWith("```") || trimmed.startsWith("~~~")) {
      fenced = !fenced;
      afterBlank = false;
      continue;
    }
    if (fenced) continue;
    if (trimmed.length === 0) {
      afterBlank = true;
      continue;
    }
    const atx = ATX.exec(line);
    if (atx) {
      headingLevel = atx[1].length;
      const name = cleanName(markdownName((atx[2] ?? "").replace(/[ \t]+#+$/, "").replace(/^#+$/, "")));
      if (name) symbols.push({ name: `${atx[1]} ${name}`, kind: "heading", level: headingLevel, line: index + 1, column: leadingColumn(line) });
      afterBlank = false;
      continue;
    }
    const paragraphText = !NOT_PARAGRAPH.test(line);
    const next = lines[index + 1];
    if (paragraphText && next !== undefined && !(next.trim().startsWith("```") || next.trim().startsWith("~~~"))) {
      const underline = SETEXT.exec(next);
      if (underline) {
        headingLevel = underline[1][0] === "=" ? 1 : 2;
        const name = cleanName(markdownName(trimmed));
        if (name) symbols.push({ name: `${"#".repeat(headingLevel)} ${name}`, kind: "heading", level: headingLevel, line: index + 1, column: leadingColumn(line) });
        index += 1;
        afterBlank = false;
        continue;
      }
    }
    if (afterBlank && paragraphText) {
      const name = cleanName(markdownName(trimmed));
      if (name) symbols.push({ name, kind: "paragraph", level: Math.min(headingLevel + 1, 6), line: index + 1, column: leadingColumn(line) });
    }
    afterBlank = false;
  }
  return symbols;
}

// Python: definitions nested by indentation (a tab counts as two blanks).
const PYTHON_DEFINITION = /^([ \t]*)(?:async[ \t]+)?(def|class)[ \t]+([A-Za-z_][A-Za-z0-9_]*)/;

function pythonSymbols(lines: string[]): RawSymbol[] {
  const symbols: RawSymbol[] = [];
  const open: number[] = [];
  for (let index = 0; index < lines.length && symbols.length < MAX_DOCUMENT_SYMBOLS; index += 1) {
    const match = PYTHON_DEFINITION.exec(lines[index]);
    if (!match) continue;
    let indent = 0;
    for (const char of match[1]) indent += char === "\t" ? 2 : 1;
    while (open.length > 0 && open[open.length - 1] >= indent) open.pop();
    const kind: DocumentSymbolKind = match[2] === "class" ? "class" : open.length > 0 ? "method" : "function";
    symbols.push({ name: cleanName(match[3]), kind, level: open.length + 1, line: index + 1, column: match[1].length + 1 });
    open.push(indent);
  }
  return symbols;
}

// Brace languages: the depth is the running count of "{" minus "}", outside
// comments and quoted strings, never below 0.
type BraceState = { depth: number; blockComment: boolean };

const QUOTE_DOUBLE = 34;
const QUOTE_SINGLE = 39;
const BACKTICK = 96;
const SLASH = 47;
const STAR = 42;
const BACKSLASH = 92;
const OPEN_BRACE = 123;
const CLOSE_BRACE = 125;

// Characters the depth scan must look at; everything else is skipped at once.
const SPECIAL = new Uint8Array(128);
for (const code of [QUOTE_DOUBLE, QUOTE_SINGLE, BACKTICK, SLASH, OPEN_BRACE, CLOSE_BRACE]) SPECIAL[code] = 1;

function countOf(line: string, char: string): number {
  let count = 0;
  for (let at = line.indexOf(char); at >= 0; at = line.indexOf(char, at + 1)) count += 1;
  return count;
}

function advanceDepth(line: string, state: BraceState): void {
  // Most lines hold no quote and no comment: their braces are counted by the
  // native search, unless a "}" could take the depth below 0 mid-line.
  if (!state.blockComment && line.indexOf("/") < 0 && line.indexOf('"') < 0 && line.indexOf("'") < 0 && line.indexOf("`") < 0) {
    const closes = countOf(line, "}");
    if (closes <= state.depth) {
      state.depth += countOf(line, "{") - closes;
      return;
    }
  }
  const length = line.length;
  let depth = state.depth;
  let index = 0;
  if (state.blockComment) {
    const end = line.indexOf("*/");
    if (end < 0) return;
    state.blockComment = false;
    index = end + 2;
  }
  for (; index < length; index += 1) {
    const code = line.charCodeAt(index);
    if (code > CLOSE_BRACE || SPECIAL[code] === 0) continue;
    if (code === OPEN_BRACE) {
      depth += 1;
    } else if (code === CLOSE_BRACE) {
      if (depth > 0) depth -= 1;
    } else if (code === SLASH) {
      const next = line.charCodeAt(index + 1);
      if (next === SLASH) break;
      if (next === STAR) {
        const end = line.indexOf("*/", index + 2);
        if (end < 0) {
          state.blockComment = true;
          break;
        }
        index = end + 1;
      }
    } else if (code !== QUOTE_SINGLE || isCharLiteral(line, index)) {
      // A string or character literal: skip to its closing quote.
      for (index += 1; index < length; index += 1) {
        const inner = line.charCodeAt(index);
        if (inner === BACKSLASH) index += 1;
        else if (inner === code) break;
      }
    }
  }
  state.depth = depth;
}

/** A quote that opens a character literal ('x', '\n'); a Rust lifetime ('a) does not. */
function isCharLiteral(line: string, index: number): boolean {
  const next = line.charCodeAt(index + 1);
  if (next === BACKSLASH) return true;
  return line.charCodeAt(index + 2) === QUOTE_SINGLE;
}

const CONTROL_WORDS = new Set([
  "if", "else", "for", "while", "do", "switch", "case", "catch", "return", "sizeof", "alignof", "decltype",
  "typeof", "new", "delete", "throw", "try", "using", "static_assert", "defined", "function",
]);

type LineMatcher = (line: string, depth: number) => Omit<RawSymbol, "line" | "level"> | null;

function functionKind(depth: number): DocumentSymbolKind {
  return depth > 0 ? "method" : "function";
}

const C_TYPE = /^\s*(?:template\s*<.*>\s*)?(?:typedef\s+)?(?:export\s+)?(class|struct|enum|namespace)(?:\s+(?:class|struct))?\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)/;
// What may follow a function's parameter list on its line: qualifiers, a
// trailing return type and an opening brace (or an empty body).
const C_FUNCTION_TAIL = /^(?:const\b\s*)?(?:noexcept\b\s*)?(?:override\b\s*)?(?:final\b\s*)?(?:->\s*[^{;]+?\s*)?(?:\{\s*\}?)?$/;
const C_QUALIFIED_NAME_AT_END = /(~?[A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)*)\s*$/;

/** The qualified name before the last parameter list of a function head, with its column. */
function cFunctionHead(line: string): { name: string; column: number } | null {
  const close = line.lastIndexOf(")");
  if (close < 0) return null;
  const tail = line.slice(close + 1).trim();
  if (tail.length > 0 && (tail.indexOf(";") >= 0 || !C_FUNCTION_TAIL.test(tail))) return null;
  let depth = 0;
  let open = close;
  for (; open >= 0; open -= 1) {
    const code = line.charCodeAt(open);
    if (code === 41) depth += 1;
    else if (code === 40 && --depth === 0) break;
  }
  if (open <= 0) return null;
  const from = Math.max(0, open - 256);
  const match = C_QUALIFIED_NAME_AT_END.exec(line.slice(from, open));
  if (!match) return null;
  return { name: match[1].replace(/\s+/g, ""), column: from + match.index + 1 };
}

const ALL_CAPS = /^[A-Z0-9_]+$/;

function mentionsTypeKeyword(line: string): boolean {
  return line.indexOf("class") >= 0 || line.indexOf("struct") >= 0 || line.indexOf("enum") >= 0 || line.indexOf("namespace") >= 0;
}

/** The first and last characters that are not blanks, without copying the line. */
function edgeCharacters(line: string): { first: number; last: number } {
  let start = 0;
  let end = line.length - 1;
  while (start <= end && (line.charCodeAt(start) === 32 || line.charCodeAt(start) === 9)) start += 1;
  while (end >= start && line.charCodeAt(end) <= 32) end -= 1;
  return { first: line.charCodeAt(start), last: line.charCodeAt(end) };
}

const HASH = 35;
const SEMICOLON = 59;

const cMatcher: LineMatcher = (line, depth) => {
  const edges = edgeCharacters(line);
  if (edges.first === HASH || edges.first === STAR || (edges.first === SLASH && line.trimStart().startsWith("//"))) return null;
  // A line ending in ";" is a statement, unless it holds a type with a body ("struct S {};").
  const statement = edges.last === SEMICOLON;
  if (statement && line.indexOf("{") < 0) return null;
  if (mentionsTypeKeyword(line)) {
    const type = C_TYPE.exec(line);
    if (type) return { name: type[2], kind: type[1] as DocumentSymbolKind, column: type.index + type[0].length - type[2].length + 1 };
  }
  if (statement) return null;
  const head = cFunctionHead(line);
  if (!head) return null;
  const name = head.name;
  const last = name.slice(name.lastIndexOf(":") + 1).replace(/^~/, "");
  if (CONTROL_WORDS.has(last) || ALL_CAPS.test(name.replace(/::/g, ""))) return null;
  return { name, kind: functionKind(depth), column: head.column };
};

const RUST_ITEM = /^\s*(?:pub(?:\s*\([^)]*\))?\s+)?(?:async\s+)?(?:unsafe\s+)?(fn|struct|enum|trait|impl)\b(.*)$/;

const rustMatcher: LineMatcher = (line, depth) => {
  const match = RUST_ITEM.exec(line);
  if (!match) return null;
  const keyword = match[1];
  const rest = match[2];
  const column = leadingColumn(line);
  if (keyword === "impl") {
    const head = rest.split("{")[0].trim();
    const named = /^([A-Za-z_]\w*)(?:<[^>]*>)?$/.exec(head);
    return { name: named ? named[1] : `impl ${head}`, kind: "namespace", column };
  }
  const name = /^\s+([A-Za-z_]\w*)/.exec(rest);
  if (!name) return null;
  const kind: DocumentSymbolKind = keyword === "fn" ? functionKind(depth) : keyword === "enum" ? "enum" : "struct";
  return { name: name[1], kind, column };
};

const JS_CLASS = /^\s*(?:export\s+)?(?:default\s+)?(?:abstract\s+)?class\s+([A-Za-z_$][\w$]*)/;
const JS_FUNCTION = /^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)/;
const JS_ARROW = /^\s*(?:export\s+)?(?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*(?::[^=]+)?=\s*(?:async\s+)?(?:\([^)]*\)|[A-Za-z_$][\w$]*)\s*(?::[^=]+?)?=>/;
const JS_METHOD =
  /^\s*(?:(?:public|private|protected|static|async|get|set|readonly|override)\s+)*\*?([A-Za-z_$][\w$]*)\s*(?:<[^>]*>)?\s*\([^)]*\)\s*(?::[^{]+)?\{\s*$/;

const scriptMatcher: LineMatcher = (line, depth) => {
  const column = leadingColumn(line);
  const type = JS_CLASS.exec(line);
  if (type) return { name: type[1], kind: "class", column };
  const fn = JS_FUNCTION.exec(line) ?? JS_ARROW.exec(line);
  if (fn) return { name: fn[1], kind: functionKind(depth), column };
  if (depth > 0) {
    const method = JS_METHOD.exec(line);
    if (method && !CONTROL_WORDS.has(method[1])) return { name: method[1], kind: "method", column };
  }
  return null;
};

const GENERIC_FUNCTION = /^\s*(?:async\s+)?function\s+([A-Za-z_$][\w$]*)\s*\([^)]*\)\s*\{/;

const genericMatcher: LineMatcher = (line, depth) => {
  const match = GENERIC_FUNCTION.exec(line);
  if (!match || CONTROL_WORDS.has(match[1])) return null;
  return { name: match[1], kind: functionKind(depth), column: leadingColumn(line) };
};

/** Declarations of a brace language, each at the depth before its line plus one. */
export function extractBraceSymbols(lines: string[], matcher: LineMatcher): RawSymbol[] {
  const symbols: RawSymbol[] = [];
  const state: BraceState = { depth: 0, blockComment: false };
  for (let index = 0; index < lines.length; index += 1) {
    const line = lines[index];
    if (!state.blockComment) {
      const found = matcher(line, state.depth);
      if (found) {
        const name = cleanName(found.name);
        if (name) {
          symbols.push({ ...found, name, level: state.depth + 1, line: index + 1 });
          if (symbols.length >= MAX_DOCUMENT_SYMBOLS) break;
        }
      }
    }
    advanceDepth(line, state);
  }
  return symbols;
}

function rawSymbols(document: SymbolDocument, lines: string[]): RawSymbol[] {
  const language = document.languageId.toLowerCase();
  const grammar = (document.treeSitterGrammar ?? "").toLowerCase();
  if (language === "markdown") return markdownSymbols(lines);
  if (language === "python") return pythonSymbols(lines);
  if (language === "rust") return extractBraceSymbols(lines, rustMatcher);
  if (language === "javascript" || language === "typescript") return extractBraceSymbols(lines, scriptMatcher);
  if (language === "c" || language === "cpp" || grammar === "c" || grammar === "cpp") return extractBraceSymbols(lines, cMatcher);
  return extractBraceSymbols(lines, genericMatcher);
}

/**
 * The symbol tree: empty names dropped, the first 240 kept, sorted by line,
 * column and level; each ends the line before the next symbol of the same or
 * a lower level (the document end when none), never before its own line, and
 * is the child of the nearest preceding symbol of a lower level.
 */
export function buildSymbolTree(raw: RawSymbol[], lineCount: number): DocumentSymbol[] {
  const kept = raw
    .filter((symbol) => symbol.name.length > 0)
    .slice(0, MAX_DOCUMENT_SYMBOLS)
    .sort((a, b) => a.line - b.line || a.column - b.column || a.level - b.level);
  const symbols: DocumentSymbol[] = kept.map((symbol) => ({
    ...symbol,
    id: `${symbol.kind}:${symbol.line}:${symbol.column}:${slug(symbol.name)}`,
    endLine: lineCount,
    children: [],
  }));
  for (let index = 0; index < symbols.length; index += 1) {
    const symbol = symbols[index];
    for (let next = index + 1; next < symbols.length; next += 1) {
      if (symbols[next].level <= symbol.level) {
        symbol.endLine = Math.max(symbol.line, symbols[next].line - 1);
        break;
      }
    }
    symbol.endLine = Math.max(symbol.line, symbol.endLine);
  }
  const roots: DocumentSymbol[] = [];
  const stack: DocumentSymbol[] = [];
  for (const symbol of symbols) {
    while (stack.length > 0 && stack[stack.length - 1].level >= symbol.level) stack.pop();
    if (stack.length > 0) stack[stack.length - 1].children.push(symbol);
    else roots.push(symbol);
    stack.push(symbol);
  }
  return roots;
}

export function extractDocumentSymbols(document: SymbolDocument): DocumentSymbol[] {
  if (document.content.length > MAX_SYMBOL_DOCUMENT_LENGTH) return [];
  const lines = document.content.split(LINE_BREAK);
  return buildSymbolTree(rawSymbols(document, lines), lines.length);
}

const EXTENSION_LANGUAGES: Record<string, string> = {
  md: "markdown",
  markdown: "markdown",
  py: "python",
  pyw: "python",
  rs: "rust",
  js: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  jsx: "javascript",
  ts: "typescript",
  tsx: "typescript",
  mts: "typescript",
  cts: "typescript",
  c: "c",
  h: "c",
  cc: "cpp",
  cpp: "cpp",
  cxx: "cpp",
  hpp: "cpp",
  hh: "cpp",
  hxx: "cpp",
};

/** The extractor language of a tab: its own language, else (plain text) the one its file extension names. */
export function symbolLanguageFor(tab: { languageId: string; path: string }): string {
  if (tab.languageId !== "" && tab.languageId !== "plaintext" && tab.languageId !== "plain-text") return tab.languageId;
  const name = tab.path.slice(tab.path.lastIndexOf("/") + 1).toLowerCase();
  const dot = name.lastIndexOf(".");
  return (dot > 0 && EXTENSION_LANGUAGES[name.slice(dot + 1)]) || tab.languageId;
}

/** The chain of symbols whose range holds the line, outermost first. */
export function findDocumentSymbolPath(symbols: readonly DocumentSymbol[], line: number): DocumentSymbol[] {
  const path: DocumentSymbol[] = [];
  let level: readonly DocumentSymbol[] = symbols;
  for (;;) {
    let found: DocumentSymbol | undefined;
    for (const symbol of level) if (symbol.line <= line && line <= symbol.endLine) found = symbol;
    if (!found) return path;
    path.push(found);
    level = found.children;
  }
}

/** Every symbol of the tree with its depth, in reading order. */
export function flattenDocumentSymbols(symbols: readonly DocumentSymbol[], depth = 0): { symbol: DocumentSymbol; depth: number }[] {
  return symbols.flatMap((symbol) => [{ symbol, depth }, ...flattenDocumentSymbols(symbol.children, depth + 1)]);
}
