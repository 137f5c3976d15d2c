// The spreadsheet engine (excelize compiled to WebAssembly), loaded on first
// use and shared by every spreadsheet preview of the page. A failed load is
// forgotten, so that the next preview tries again.
//
// The engine's `init` fetches its compressed module from the app's own assets,
// inflates it and instantiates it from bytes; it installs the Go runtime's
// shims (`Go`, `fs`, `path`, `process` when absent) on `globalThis`.

import type { XlsxEngine } from "./grid/workbook";

export type XlsxEngineLoader = () => Promise<XlsxEngine>;

const loadExcelize: XlsxEngineLoader = async () => {
  const [{ init }, { default: moduleUrl }] = await Promise.all([
    import("excelize-wasm"),
    import("excelize-wasm/excelize.wasm.gz?url"),
  ]);
  return (await init(moduleUrl)) as unknown as XlsxEngine;
};

let loader: XlsxEngineLoader = loadExcelize;
let pending: Promise<XlsxEngine> | null = null;

export function loadXlsxEngine(): Promise<XlsxEngine> {
  if (!pending) {
    const attempt = loader().catch((reason: unknown) => {
      if (pending === attempt) pending = null;
      throw reason;
    });
    pending = attempt;
  }
  return pending;
}

/** Replaces the loader (tests) and forgets any loaded engine. */
export function setXlsxEngineLoaderForTests(next: XlsxEngineLoader | null): void {
  loader = next ?? loadExcelize;
  pending = null;
}
