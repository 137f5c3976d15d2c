// Reads the string literals of C++ source text the way the compiler sees
// them: escapes resolved, raw strings kept verbatim, and adjacent literals
// (only white space, comments or encoding prefixes between) joined into one.

const SIMPLE_ESCAPES: Record<string, string> = {
  n: "\n",
  t: "\t",
  r: "\r",
  "0": "\0",
  a: "\x07",
  b: "\b",
  f: "\f",
  v: "\v",
  "\\": "\\",
  '"': '"',
  "'": "'",
  "?": "?",
};

function readEscape(source: string, at: number): { text: string; next: number } {
  const c = source[at];
  if (c === "x") {
    const match = /^[0-9A-Fa-f]+/.exec(source.slice(at + 1));
    const digits = match ? match[0] : "";
    return { text: String.fromCodePoint(parseInt(digits || "0", 16)), next: at + 1 + digits.length };
  }
  if (c === "u" || c === "U") {
    const length = c === "u" ? 4 : 8;
    const digits = source.slice(at + 1, at + 1 + length);
    return { text: String.fromCodePoint(parseInt(digits, 16)), next: at + 1 + length };
  }
  if (/[0-7]/.test(c)) {
    const match = /^[0-7]{1,3}/.exec(source.slice(at))!;
    return { text: String.fromCharCode(parseInt(match[0], 8)), next: at + match[0].length };
  }
  return { text: SIMPLE_ESCAPES[c] ?? c, next: at + 1 };
}

export function cppStringLiterals(source: string): string[] {
  const literals: string[] = [];
  let current: string | null = null;
  let i = 0;
  const flush = () => {
    if (current !== null) literals.push(current);
    current = null;
  };
  while (i < source.length) {
    const c = source[i];
    if (c === "/" && source[i + 1] === "/") {
      const end = source.indexOf("\n", i);
      i = end < 0 ? source.length : end;
      continue;
    }
    if (c === "/" && source[i + 1] === "*") {
      const end = source.indexOf("*/", i + 2);
      i = end < 0 ? source.length : end + 2;
      continue;
    }
    if (/\s/.test(c)) {
      i++;
      continue;
    }
    // Encoding prefixes (u8, u, U, L) and raw strings.
    const prefix = /^(?:u8|u|U|L)?R?"/.exec(source.slice(i, i + 4));
    if (prefix && (i === 0 || !/[A-Za-z0-9_]/.test(source[i - 1]))) {
      const raw = prefix[0].includes("R");
      i += prefix[0].length;
      let text = "";
      if (raw) {
        const open = source.indexOf("(", i);
        const delimiter = source.slice(i, open);
        const close = source.indexOf(`)${delimiter}"`, open + 1);
        text = source.slice(open + 1, close < 0 ? source.length : close);
        i = close < 0 ? source.length : close + delimiter.length + 2;
      } else {
        while (i < source.length && source[i] !== '"' && source[i] !== "\n") {
          if (source[i] === "\\") {
            const escape = readEscape(source, i + 1);
            text += escape.text;
            i = escape.next;
          } else {
            text += source[i++];
          }
        }
        i++;
      }
      current = (current ?? "") + text;
      continue;
    }
    if (c === "'" && i > 0 && /[0-9A-Fa-f]/.test(source[i - 1]) && /[0-9A-Fa-f]/.test(source[i + 1] ?? "")) {
      // A digit separator (1'000), not a character literal.
      i++;
      continue;
    }
    if (c === "'") {
      i++;
      while (i < source.length && source[i] !== "'" && source[i] !== "\n") i += source[i] === "\\" ? 2 : 1;
      i++;
      flush();
      continue;
    }
    flush();
    i++;
  }
  flush();
  return literals;
}
