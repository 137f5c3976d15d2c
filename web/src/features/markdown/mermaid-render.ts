// Diagrams of "mermaid" code blocks. The library loads on first use and is
// initialised once per theme; every render carries a running id, and a
// newer change voids an older result.
//
// A diagram in a workspace file is outside text. At its strict level the
// library sanitises labels, but it does so by parsing them as HTML in the
// page, and the page's policy reports (and blocks) every event-handler
// attribute an element is created with, even in a detached document: a
// label "<img src=x onerror=...>" filled the console with violations. So a
// tag with an event-handler attribute never reaches the library as markup
// (its "<" becomes a full-width look-alike and the tag shows as text), and
// the drawn SVG is sanitised once more before the page gets it.
import DOMPurify from "dompurify";
export const MERMAID_RENDER_DELAY_MS = 80;
export const MERMAID_RENDER_ERROR_CLASS = "markdown-mermaid-render-error";
const MERMAID_FONT = "Segoe UI, Microsoft YaHei UI, sans-serif";

type MermaidApi = {
  initialize: (config: Record<string, unknown>) => void;
  render: (id: string, text: string) => Promise<{ svg: string }>;
};

let library: Promise<MermaidApi> | null = null;
let initialisedTheme: string | null = null;
let nextId = 0;

/** The diagram theme for the interface theme: "dark" for "deep", else "default". */
export function mermaidThemeFor(interfaceTheme: string | null): "dark" | "default" {
  return interfaceTheme === "deep" ? "dark" : "default";
}

export function isMermaidLanguage(language: unknown): boolean {
  return typeof language === "string" && language.trim().toLowerCase() === "mermaid";
}

function currentInterfaceTheme(): string | null {
  return typeof document === "undefined" ? null : document.documentElement.getAttribute("data-theme");
}

async function mermaidFor(theme: "dark" | "default"): Promise<MermaidApi> {
  library ??= import("mermaid").then((module) => module.default as unknown as MermaidApi);
  const api = await library;
  if (initialisedTheme !== theme) {
    api.initialize({
      startOnLoad: false,
      securityLevel: "strict",
      suppressErrorRendering: true,
      theme,
      fontFamily: MERMAID_FONT,
      flowchart: { htmlLabels: false },
    });
    initialisedTheme = theme;
  }
  return api;
}

/** What a neutralised tag's "<" becomes: drawn like it, but never markup. */
export const MERMAID_NEUTRAL_LESS_THAN = "\uFF1C";

const isBlank = (char: string) => char === " " || char === "\t" || char === "\n" || char === "\r" || char === "\f";

/**
 * The end of the start tag at `at` (just past its ">", or the text's end) and
 * whether it carries an event-handler attribute, read as an HTML parser reads
 * a tag: attribute names end at a blank, "/", ">" or "=", values may be
 * quoted (a quoted ">" does not end the tag).
 */
function scanStartTag(text: string, at: number): { end: number; handler: boolean } {
  let i = at + 1;
  while (i < text.length && !isBlank(text[i]) && text[i] !== "/" && text[i] !== ">") i += 1;
  let handler = false;
  while (i < text.length) {
    const char = text[i];
    if (char === ">") return { end: i + 1, handler };
    if (isBlank(char) || char === "/") {
      i += 1;
      continue;
    }
    const nameStart = i;
    i += 1; // a leading "=" belongs to the name
    while (i < text.length && !isBlank(text[i]) && text[i] !== "/" && text[i] !== ">" && text[i] !== "=") i += 1;
    if (text.slice(nameStart, i).toLowerCase().startsWith("on")) handler = true;
    while (i < text.length && isBlank(text[i])) i += 1;
    if (text[i] !== "=") continue;
    i += 1;
    while (i < text.length && isBlank(text[i])) i += 1;
    const quote = text[i];
    if (quote === '"' || quote === "'") {
      const close = text.indexOf(quote, i + 1);
      i = close < 0 ? text.length : close + 1;
    } else {
      while (i < text.length && !isBlank(text[i]) && text[i] !== ">") i += 1;
    }
  }
  return { end: text.length, handler };
}

/**
 * The diagram text with every tag that carries an event-handler attribute
 * turned into plain text. The text is first given the library's own tidying
 * of tags (double-quoted attribute values requoted with single quotes, which
 * can move where a value ends), so the tags read here are the tags it parses.
 * The text of a neutralised tag is read on as text: a tag inside one of its
 * quoted values becomes a tag of its own.
 */
export function neutralizeMermaidMarkup(source: string): string {
  const text = source
    .replace(/\r\n?/g, "\n")
    .replace(/<(\w+)([^>]*)>/g, (_match, tag: string, attributes: string) => `<${tag}${attributes.replace(/="([^"]*)"/g, "='$1'")}>`);
  let out = "";
  let from = 0;
  let at = text.indexOf("<");
  while (at >= 0) {
    let next = at + 1;
    if (/[A-Za-z]/.test(text[at + 1] ?? "")) {
      const { end, handler } = scanStartTag(text, at);
      if (handler) {
        out += text.slice(from, at) + MERMAID_NEUTRAL_LESS_THAN;
        from = at + 1;
      } else {
        next = end;
      }
    }
    at = text.indexOf("<", next);
  }
  return out + text.slice(from);
}

/** The drawn SVG without scripts, event handlers or script URLs, as the page may show it. */
export function cleanMermaidSvg(svg: string): string {
  return DOMPurify.sanitize(svg, {
    // The library's own allowance: HTML labels live in foreignObject.
    ADD_TAGS: ["foreignobject"],
    ADD_ATTR: ["dominant-baseline"],
    HTML_INTEGRATION_POINTS: { foreignobject: true },
  });
}

/** Renders a diagram's text to SVG markup; throws on a syntax error. */
export async function renderMermaidDiagram(text: string): Promise<string> {
  const api = await mermaidFor(mermaidThemeFor(currentInterfaceTheme()));
  nextId += 1;
  const id = `brackwen-mermaid-${nextId}`;
  try {
    return cleanMermaidSvg((await api.render(id, neutralizeMermaidMarkup(text))).svg);
  } finally {
    document.getElementById(id)?.remove();
    document.getElementById(`d${id}`)?.remove();
  }
}
