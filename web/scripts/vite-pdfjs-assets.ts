// Copies the PDF library's runtime files into the build under "pdfjs/": the
// library module itself (the slide preview's own worker imports it to draw
// embedded PDF pictures), the module worker, the character maps, the standard fonts, the colour profiles
// and the image decoders. The page loads all of them from its own origin, so
// nothing is fetched from outside the app. The scripting engine is left out:
// documents never run scripts here. The licence files travel with the files
// they cover.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";

const packageRoot = fileURLToPath(new URL("../node_modules/pdfjs-dist/", import.meta.url));

/** Folders copied whole, and single files, relative to the package. */
const COPIED_FOLDERS = ["cmaps", "standard_fonts", "iccs", "wasm"];
const COPIED_FILES = ["build/pdf.min.mjs", "build/pdf.worker.min.mjs"];
/** Files of the copied folders that the page never loads. */
const LEFT_OUT = new Set(["wasm/quickjs-eval.wasm", "wasm/quickjs-eval.js"]);

/** The package files the page needs, as paths relative to the package. */
export function pdfjsAssetFiles(root = packageRoot): string[] {
  const files = [...COPIED_FILES];
  for (const folder of COPIED_FOLDERS) {
    for (const name of readdirSync(path.join(root, folder)).sort()) {
      const relative = `${folder}/${name}`;
      if (LEFT_OUT.has(relative) || !statSync(path.join(root, relative)).isFile()) continue;
      files.push(relative);
    }
  }
  return files;
}

const CONTENT_TYPES: Record<string, string> = { ".mjs": "text/javascript", ".js": "text/javascript", ".wasm": "application/wasm" };

export function pdfjsAssets(): Plugin {
  return {
    name: "brackwen-pdfjs-assets",
    generateBundle() {
      for (const relative of pdfjsAssetFiles()) {
        this.emitFile({ type: "asset", fileName: `pdfjs/${relative}`, source: readFileSync(path.join(packageRoot, relative)) });
      }
    },
    // The development server answers the same paths from the package.
    configureServer(server) {
      const served = new Set(pdfjsAssetFiles());
      server.middlewares.use((request, response, next) => {
        const match = /^\/pdfjs\/([^?#]+)/.exec(request.url ?? "");
        if (!match || !served.has(match[1])) return next();
        response.setHeader("Content-Type", CONTENT_TYPES[path.extname(match[1])] ?? "application/octet-stream");
        response.end(readFileSync(path.join(packageRoot, match[1])));
      });
    },
  };
}
