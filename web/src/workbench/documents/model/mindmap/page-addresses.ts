// Addresses a mind map document may make the page load. A map is a workspace
// file, written by anyone: its node images and inline styles are applied to
// the page as written, so a remote address in them would be fetched (and
// could carry data out in its path) if the page policy ever let it through.
// Only data: images and the app's own addresses are kept; everything else is
// dropped when the document is read. A node's link is a different matter: the
// map draws it as an anchor the user clicks, and only a web link acts.

// The origin the desktop host serves the page from.
const APP_ORIGIN = "brackwen://app";

function pageBase(): string {
  return typeof location !== "undefined" && typeof location.href === "string" ? location.href : `${APP_ORIGIN}/`;
}

/** True for the app's own resources: a data: image, or an address that resolves to the page's origin. */
export function isPageSafeImageUrl(url: string): boolean {
  const value = url.trim();
  if (/^data:image\//i.test(value)) return true;
  // Control characters and backslashes are read differently by URL parsers
  // (a backslash is a slash in http addresses); such an address is not kept.
  // eslint-disable-next-line no-control-regex
  if (value === "" || /[\u0000-\u001f\u007f\\]/.test(value)) return false;
  let resolved: URL;
  try {
    resolved = new URL(value, pageBase());
  } catch {
    return false;
  }
  if (resolved.href.startsWith(`${APP_ORIGIN}/`)) return true;
  const page = new URL(pageBase());
  return page.origin !== "null" && resolved.origin === page.origin && /^https?:$/.test(resolved.protocol);
}

/** CSS text with its comments removed and its escapes undone, as a style parser reads it. */
function decodeCss(value: string): string {
  return value
    .replace(/\/\*[\s\S]*?(\*\/|$)/g, "")
    .replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?/g, (_, hex: string) => {
      const code = Number.parseInt(hex, 16);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : "\uFFFD";
    })
    .replace(/\\([\s\S])/g, "$1");
}

// Functions other than url() whose arguments may be addresses; a value that
// calls one is dropped whatever it names.
const ADDRESS_FUNCTIONS = /(?:^|[^\w-])(?:-webkit-)?(?:image-set|image|cross-fade|element|src)\s*\(/i;
const URL_FUNCTION = /url\s*\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))/gi;

/** True when a style value loads nothing but data: images and the app's own addresses. */
export function isPageSafeStyleValue(value: string): boolean {
  const css = decodeCss(value);
  if (ADDRESS_FUNCTIONS.test(css)) return false;
  for (const match of css.matchAll(URL_FUNCTION)) {
    if (!isPageSafeImageUrl(match[1] ?? match[2] ?? match[3] ?? "")) return false;
  }
  return true;
}

/** The string entries of a style object whose values load nothing from elsewhere. */
export function pageSafeStyle(value: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, item] of Object.entries(value)) {
    if (typeof item === "string" && isPageSafeStyleValue(item)) out[key] = item;
  }
  return out;
}

/** Only web links act; other schemes stay plain text. */
export function isWebLink(href: string): boolean {
  return /^https?:\/\//i.test(href.trim());
}
