export declare const CONTRACT_PATH: string;
export declare const RECORDS_PATH: string;
export declare const BEGIN_MARKER: string;
export declare const END_MARKER: string;
export declare function generate(contract: unknown): string;
export declare function generatedPart(source: string): string | null;
export declare function withGeneratedPart(source: string, part: string): string;
