// Turning an outline item's destination into a page number. A destination is
// either a name the document maps to an explicit destination, or an explicit
// destination whose first element is a page index or a page reference.

/** What the resolver needs of a loaded document. */
export type PdfDestinationSource = {
  getDestination(name: string): Promise<unknown[] | null>;
  getPageIndex(reference: never): Promise<number>;
};

/** Clamps a page number to 1..max(1, count); a value that is not a number keeps `current`. */
export function clampPdfPage(value: number, current: number, count: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return current;
  return Math.min(Math.max(1, count), Math.max(1, Math.round(value)));
}

/** The 1-based page a destination points to, clamped to the page count; null when there is none or the lookup fails. */
export async function resolveDestinationPageNumber(
  source: PdfDestinationSource,
  destination: string | unknown[] | null | undefined,
  pageCount: number,
): Promise<number | null> {
  try {
    const explicit = typeof destination === "string" ? (destination ? await source.getDestination(destination) : null) : destination;
    if (!Array.isArray(explicit) || explicit.length === 0) return null;
    const target = explicit[0];
    const index =
      typeof target === "number" ? target : target && typeof target === "object" ? await source.getPageIndex(target as never) : null;
    if (typeof index !== "number" || !Number.isFinite(index)) return null;
    return clampPdfPage(index + 1, 1, pageCount);
  } catch {
    return null;
  }
}
