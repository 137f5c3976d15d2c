import type { ModelCatalogEntry } from "../../web/src/workbench/ai-settings/model/catalog/types";

export declare const LEADING_PROVIDERS: string[];
export declare function convertSnapshot(snapshot: unknown): ModelCatalogEntry[];
export declare function renderCatalogModule(records: ModelCatalogEntry[]): string;
