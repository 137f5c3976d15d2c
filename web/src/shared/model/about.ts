// The about dialog's figures: the program version and build date baked in
// at build time, and which tech-stack text fits the web view.
declare const __BRACKWEN_APP_VERSION__: string;
declare const __BRACKWEN_BUILD_DATE__: string;

export const APP_VERSION: string = typeof __BRACKWEN_APP_VERSION__ === "string" ? __BRACKWEN_APP_VERSION__ : "";
export const APP_BUILD_DATE: string = typeof __BRACKWEN_BUILD_DATE__ === "string" ? __BRACKWEN_BUILD_DATE__ : "";

export type AboutTechStackKey = "about.techStackValue" | "about.techStackValue.windows";

/** The Windows text when the user agent holds the word "Windows" (whole word, any case). */
export function resolveAboutTechStackKey(userAgent: string): AboutTechStackKey {
  return /\bwindows\b/i.test(userAgent) ? "about.techStackValue.windows" : "about.techStackValue";
}

const two = (n: number): string => String(n).padStart(2, "0");

/** The local date of an ISO time stamp as YYYY-MM-DD, or "" when the text is no date. */
export function formatBuildDate(text: string): string {
  if (!text) return "";
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return "";
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}
