// Whether the page's promise type offers what the PDF library needs.

/** True only when `promise` (the page's own by default) is an object or function with a static `withResolvers`. */
export function supportsPdfJsRuntime(promise: unknown = globalThis.Promise): boolean {
  if ((typeof promise !== "object" && typeof promise !== "function") || promise === null) return false;
  return typeof (promise as { withResolvers?: unknown }).withResolvers === "function";
}
