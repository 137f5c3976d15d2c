// The built-in model catalogue: loaded as its own chunk the first time the
// settings panel needs it (see ../catalogLoader.ts).
import { MODEL_CATALOG_ENTRIES } from "./entries";
import { findExactModelCatalogEntryIn, searchModelCatalogEntries } from "./search";
import type { ModelCatalogEntry } from "./types";

export { MODEL_CATALOG_ENTRIES };
export { modelCatalogFullId } from "./search";

export function searchModelCatalog(query: string, limit = 12): ModelCatalogEntry[] {
  return searchModelCatalogEntries(MODEL_CATALOG_ENTRIES, query, limit);
}

export function findExactModelCatalogEntry(id: string): ModelCatalogEntry | undefined {
  return findExactModelCatalogEntryIn(MODEL_CATALOG_ENTRIES, id);
}
