// Loads the model catalogue chunk once; later calls share the first load.
export type ModelCatalogModule = typeof import("./catalog");

let pending: Promise<ModelCatalogModule> | null = null;

export function loadModelCatalog(): Promise<ModelCatalogModule> {
  if (!pending) {
    pending = import("./catalog").catch((error: unknown) => {
      // A failed load may be tried again later.
      pending = null;
      throw error;
    });
  }
  return pending;
}
