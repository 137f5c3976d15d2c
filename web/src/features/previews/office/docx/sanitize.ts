// Making a drawn Word document safe before it joins the page: elements that
// run code, submit, embed or load other documents are removed, event and
// loading attributes dropped, every address attribute kept only when it
// points inside the document or at inline data, and CSS stripped of imports
// and of references to anything outside.

export const DOCX_DANGEROUS_NODE_SELECTOR =
  "applet, base, button, embed, foreignObject, form, iframe, input, link, meta, object, script, select, template, textarea";
const DANGEROUS_NAMES = new Set(DOCX_DANGEROUS_NODE_SELECTOR.split(",").map((name) => name.trim().toLowerCase()));

export const DOCX_BLOCKED_ATTRIBUTE_NAMES: ReadonlySet<string> = new Set(["download", "ping", "srcdoc", "srcset", "target", "xml:base"]);
export const DOCX_URL_ATTRIBUTE_NAMES: ReadonlySet<string> = new Set([
  "action",
  "background",
  "cite",
  "data",
  "formaction",
  "href",
  "longdesc",
  "poster",
  "src",
  "usemap",
  "xlink:href",
]);
export const DOCX_CSS_URL_ATTRIBUTE_NAMES: ReadonlySet<string> = new Set([
  "clip-path",
  "cursor",
  "fill",
  "filter",
  "marker",
  "marker-end",
  "marker-mid",
  "marker-start",
  "mask",
  "stroke",
]);

/** The class every link that leads nowhere in the document gets. */
export const OFFICE_PREVIEW_LINK_CLASS = "office-preview-link";

const EMPTY_DATA_URL = '"data:,"';

/** The trimmed address when it stays inside the document or is inline data ("#…", "data:…", "blob:…"), else null. */
export function safeDocxResourceUrl(value: string | null | undefined): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  if (trimmed === "") return null;
  if (trimmed.startsWith("#") || /^(data|blob):/i.test(trimmed)) return trimmed;
  return null;
}

/** "#name" (at least one character after "#") as the name, URI-decoded when that works; null otherwise. */
export function docxInternalAnchor(href: string | null | undefined): string | null {
  if (typeof href !== "string" || href.length < 2 || !href.startsWith("#")) return null;
  const name = href.slice(1);
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

const isWordChar = (char: string | undefined): boolean => char !== undefined && /[A-Za-z0-9_-]/.test(char);
const isHex = (char: string | undefined): boolean => char !== undefined && /[0-9A-Fa-f]/.test(char);

/** Reads a CSS word at `start` (letters, digits, "_", "-" and backslash escapes); returns its decoded value and end. */
function readWord(text: string, start: number): { value: string; end: number } {
  let index = start;
  let value = "";
  while (index < text.length) {
    const char = text[index];
    if (isWordChar(char)) {
      value += char;
      index += 1;
    } else if (char === "\\" && index + 1 < text.length && text[index + 1] !== "\n") {
      // An escape is part of the word: "\75 rl(" names the same function as "url(".
      let next = index + 1;
      if (isHex(text[next])) {
        let hex = "";
        while (hex.length < 6 && isHex(text[next])) hex += text[next++];
        if (text[next] === " " || text[next] === "\t" || text[next] === "\n") next += 1;
        const code = Number.parseInt(hex, 16);
        value += code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : "\ufffd";
      } else {
        value += text[next];
        next += 1;
      }
      index = next;
    } else break;
  }
  return { value, end: index };
}

/** End of the quoted string that opens at `start` (after its closing quote, or the end of the text). */
function stringEnd(text: string, start: number): number {
  const quote = text[start];
  let index = start + 1;
  while (index < text.length) {
    const char = text[index];
    if (char === "\\") index += 2;
    else if (char === quote) return index + 1;
    else index += 1;
  }
  return text.length;
}

/** End of the comment that opens at `start`. */
function commentEnd(text: string, start: number): number {
  const close = text.indexOf("*/", start + 2);
  return close < 0 ? text.length : close + 2;
}

/** Index after blanks and comments from `start`. */
function skipBlanksAndComments(text: string, start: number): number {
  let index = start;
  while (index < text.length) {
    if (/\s/.test(text[index])) index += 1;
    else if (text.startsWith("/*", index)) index = commentEnd(text, index);
    else break;
  }
  return index;
}

/**
 * Index after the end of a CSS run from `start`, skipping strings, comments and
 * escapes (or the text's end): for "parenthesis", the ")" that closes the one
 * opened just before `start`; for "import", an "@import" statement's ";"
 * outside quotes and parentheses.
 */
function runEnd(text: string, start: number, until: "parenthesis" | "import"): number {
  let depth = until === "parenthesis" ? 1 : 0;
  let index = start;
  while (index < text.length) {
    const char = text[index];
    if (char === '"' || char === "'") index = stringEnd(text, index);
    else if (text.startsWith("/*", index)) index = commentEnd(text, index);
    else if (char === "\\") index += 2;
    else if (char === "(") {
      depth += 1;
      index += 1;
    } else if (char === ")") {
      depth = Math.max(0, depth - 1);
      index += 1;
      if (until === "parenthesis" && depth === 0) return index;
    } else if (until === "import" && char === ";" && depth === 0) return index + 1;
    else index += 1;
  }
  return text.length;
}

/** A url(…) argument without blanks and matching quotes. */
function urlArgument(raw: string): string {
  const trimmed = raw.trim();
  if (trimmed.length >= 2 && (trimmed[0] === '"' || trimmed[0] === "'") && trimmed.endsWith(trimmed[0])) return trimmed.slice(1, -1);
  return trimmed;
}

const IMAGE_SET_NAMES = new Set(["image-set", "-webkit-image-set"]);

/**
 * The CSS text with every "@import" statement dropped, every url(…) whose
 * argument is not a safe address replaced by url("data:,"), and every unsafe
 * string argument of image-set(…) and -webkit-image-set(…) replaced by
 * "data:,". Quoted strings and comments are copied unchanged otherwise;
 * keywords match case-insensitively and only as whole words.
 */
export function sanitizeDocxCssText(css: string): string {
  // Only these change anything; without them (or an escape that could spell them) the text stays as it is.
  if (!/url|image-set|@import|\\/i.test(css)) return css;
  let out = "";
  let index = 0;
  // One entry per open parenthesis: whether it is the argument list of an image-set function.
  const parentheses: boolean[] = [];
  while (index < css.length) {
    const char = css[index];
    if (char === '"' || char === "'") {
      const end = stringEnd(css, index);
      const literal = css.slice(index, end);
      if (parentheses.at(-1) === true) {
        const closed = end - index >= 2 && literal.endsWith(char) && literal[literal.length - 2] !== "\\";
        const value = closed ? literal.slice(1, -1) : literal.slice(1);
        out += safeDocxResourceUrl(value) === null ? EMPTY_DATA_URL : literal;
      } else out += literal;
      index = end;
      continue;
    }
    if (css.startsWith("/*", index)) {
      const end = commentEnd(css, index);
      out += css.slice(index, end);
      index = end;
      continue;
    }
    if (char === "@" && !isWordChar(css[index - 1])) {
      const word = readWord(css, index + 1);
      if (word.value.toLowerCase() === "import") {
        index = runEnd(css, word.end, "import");
        continue;
      }
      out += css.slice(index, word.end);
      index = word.end;
      continue;
    }
    if (isWordChar(char) || char === "\\") {
      const word = readWord(css, index);
      if (word.end === index) {
        out += char;
        index += 1;
        continue;
      }
      const name = word.value.toLowerCase();
      const open = skipBlanksAndComments(css, word.end);
      if (css[open] === "(" && name === "url") {
        const end = runEnd(css, open + 1, "parenthesis");
        const closed = css[end - 1] === ")" && end > open + 1;
        const argument = urlArgument(css.slice(open + 1, closed ? end - 1 : end));
        out += safeDocxResourceUrl(argument) === null ? `url(${EMPTY_DATA_URL})` : css.slice(index, end);
        index = end;
        continue;
      }
      if (css[open] === "(" && IMAGE_SET_NAMES.has(name)) {
        out += css.slice(index, open + 1);
        parentheses.push(true);
        index = open + 1;
        continue;
      }
      out += css.slice(index, word.end);
      index = word.end;
      continue;
    }
    if (char === "(") parentheses.push(false);
    else if (char === ")") parentheses.pop();
    out += char;
    index += 1;
  }
  return out;
}

const CSS_URL_REFERENCE = /url(?:\s|\/\*[\s\S]*?\*\/)*\(/i;

function sanitizeAttributes(element: Element): void {
  for (const attribute of Array.from(element.attributes)) {
      const name = attribute.name.toLowerCase();
      const localName = attribute.localName.toLowerCase();
    if (name.startsWith("on") || localName.startsWith("on") || DOCX_BLOCKED_ATTRIBUTE_NAMES.has(name)) {
      element.removeAttributeNode(attribute);
      continue;
    }
    if (name === "style") {
      const value = attribute.value;
      const safe = sanitizeDocxCssText(value);
      if (safe !== value) attribute.value = safe;
      continue;
    }
    if (DOCX_URL_ATTRIBUTE_NAMES.has(name) || DOCX_URL_ATTRIBUTE_NAMES.has(localName)) {
      const safe = safeDocxResourceUrl(attribute.value);
      if (safe === null) element.removeAttributeNode(attribute);
      else if (safe !== attribute.value) attribute.value = safe;
      continue;
    }
    if (DOCX_CSS_URL_ATTRIBUTE_NAMES.has(localName) && CSS_URL_REFERENCE.test(attribute.value)) {
      attribute.value = sanitizeDocxCssText(attribute.value);
    }
  }
}

/** Sanitises a drawn Word document (its content or its style element) in place. */
export function sanitizeRenderedDocx(root: ParentNode): void {
  for (const element of Array.from(root.querySelectorAll(DOCX_DANGEROUS_NODE_SELECTOR))) element.remove();
  const elements = Array.from(root.querySelectorAll("*"));
  if ((root as Node).nodeType === 1) elements.unshift(root as Element);
  const removed = new Set<Element>();
  for (const element of elements) {
    // Names are compared lower-cased, whatever the element's namespace; the
    // descendants of a removed element went with it.
    const name = element.localName.toLowerCase();
    if (DANGEROUS_NAMES.has(name)) {
      element.remove();
      removed.add(element);
      continue;
    }
    if (element.parentElement && removed.has(element.parentElement)) {
      removed.add(element);
      continue;
    }
    if (element.attributes.length > 0) sanitizeAttributes(element);
    if (name === "style") element.textContent = sanitizeDocxCssText(element.textContent ?? "");
    else if (name === "a" && docxInternalAnchor(element.getAttribute("href")) === null) {
      // Every link that does not lead inside the document does nothing.
      element.removeAttribute("target");
      element.classList.add(OFFICE_PREVIEW_LINK_CLASS);
    }
  }
}
