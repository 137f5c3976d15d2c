export declare const LAYERS: string[];
export declare function placeOf(relative: string): { rank: number; layer: string; unit: string };
export declare function checkLayers(root: string): string[];
