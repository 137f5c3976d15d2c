#!/usr/bin/env node
// The interface's layering check, beside tests/layering.sh for the C++ tree.
//
// Every folder of web/src directly under the source root is a layer, lowest
// first: platform → shared → workbench → features → shell; files at the root
// (the start-up modules) and folders not named here sit above them all. A
// module may import its own layer and the layers below it, never one above.
// Each folder one level inside a layer (features/agent, workbench/documents,
// shared/i18n, ...) is a unit; the files directly in a layer folder form a
// unit of their own. These fail:
//   - an import of a higher layer;
//   - an import of one feature (a unit of `features`) from another;
//   - an import of a feature by a shell module other than
//     `shell/contributions.ts`, which loads the features' register modules:
//     the rest of the shell reaches them only through the workbench's
//     registries and services context. The shell's tests are held to it too;
//     what they need from a feature they get by mounting the shell with its
//     contributions;
//   - an import loop between units (two or more units that reach each other);
//   - a .tsx or .jsx file in `platform` or in a `model/` folder, which hold
//     plain modules without React (ESLint checks the imports of their .ts
//     files, not the files' kind);
//   - a source root missing one of the layer folders (given the wrong folder,
//     the check would find nothing and pass).
// Imports are the module's static imports and exports, `import type`, and
// dynamic `import("...")` with a literal path. Relative paths are followed,
// and so are root-absolute ones (`/src/...`, which Vite resolves against the
// folder above the source root); a `.js`, `.jsx`, `.mjs` or `.cjs` suffix
// names the TypeScript module beside it, as the bundler resolves it. Package
// imports sit outside the layers. Tests are checked like the modules beside
// them.
//
// usage: node scripts/check-layers.mjs [source root]   (default: web/src)
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

export const LAYERS = ["platform", "shared", "workbench", "features", "shell"];
const TOP = LAYERS.length;
/** The one shell module that imports features: it loads their register modules. */
const SHELL_CONTRIBUTIONS = "shell/contributions.ts";
const SOURCE = /\.(tsx?|mts|cts|jsx?|mjs|css)$/;

function walk(dir, out = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full, out);
    else if (SOURCE.test(entry.name)) out.push(full);
  }
  return out;
}

// The TypeScript sources a script suffix may stand for.
const SCRIPT_SUFFIX = { ".js": [".ts", ".tsx"], ".jsx": [".tsx"], ".mjs": [".mts"], ".cjs": [".cts"] };

/** A followed import's specifier: relative, or absolute from the project folder. */
const followed = (specifier) => specifier.startsWith(".") || specifier.startsWith("/");

function resolveImport(root, fromFile, specifier) {
  const bare = specifier.split("?")[0];
  const base = bare.startsWith("/")
    ? path.join(path.dirname(root), bare)
    : path.resolve(path.dirname(fromFile), bare);
  const suffix = path.extname(base);
  const stem = base.slice(0, base.length - suffix.length);
  const typed = (SCRIPT_SUFFIX[suffix] ?? []).map((ext) => `${stem}${ext}`);
  for (const candidate of [base, ...typed, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

/** The layer rank and the unit of a file, by its path relative to the root. */
export function placeOf(relative) {
  const parts = relative.split("/");
  const rank = parts.length > 1 ? LAYERS.indexOf(parts[0]) : -1;
  if (rank < 0) return { rank: TOP, layer: "app", unit: parts.length > 1 ? parts[0] : "app" };
  const unit = parts.length > 2 ? `${parts[0]}/${parts[1]}` : parts[0];
  return { rank, layer: parts[0], unit };
}

/** Relative and root-absolute imports of one file: [{ specifier, line }]. */
function importsOf(file) {
  const text = readFileSync(file, "utf8");
  if (file.endsWith(".css")) {
    const found = [];
    for (const match of text.matchAll(/@import\s+(?:url\()?["']([^"']+)["']/g)) {
      found.push({ specifier: match[1], line: text.slice(0, match.index).split("\n").length });
    }
    return found.filter((item) => followed(item.specifier));
  }
  const info = ts.preProcessFile(text, true, true);
  return info.importedFiles
    .filter((item) => followed(item.fileName))
    .map((item) => ({ specifier: item.fileName, line: text.slice(0, item.pos).split("\n").length }));
}

/** Strongly connected units of more than one member (Tarjan). */
function loopsOf(graph) {
  let index = 0;
  const stack = [];
  const state = new Map();
  const loops = [];
  const visit = (node) => {
    const mine = { index, low: index, onStack: true };
    index += 1;
    state.set(node, mine);
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      const seen = state.get(next);
      if (!seen) {
        visit(next);
        mine.low = Math.min(mine.low, state.get(next).low);
      } else if (seen.onStack) {
        mine.low = Math.min(mine.low, seen.index);
      }
    }
    if (mine.low === mine.index) {
      const members = [];
      let member;
      do {
        member = stack.pop();
        state.get(member).onStack = false;
        members.push(member);
      } while (member !== node);
      if (members.length > 1) loops.push(members.sort());
    }
  };
  for (const node of [...graph.keys()].sort()) if (!state.has(node)) visit(node);
  return loops;
}

/** Checks a source root; returns the problems found, one text each. */
export function checkLayers(sourceRoot) {
  const root = path.resolve(sourceRoot);
  const problems = [];
  const missing = LAYERS.filter((layer) => !existsSync(path.join(root, layer)) || !statSync(path.join(root, layer)).isDirectory());
  if (missing.length > 0) {
    return [`${root} holds no layer folder ${missing.join(", ")}: pass the interface's source root`];
  }
  const files = walk(root).sort();
  if (files.length === 0) return [`${root} holds no module: pass the interface's source root`];
  const graph = new Map();
  const edgeSample = new Map();
  for (const file of files) {
    const from = path.relative(root, file).split(path.sep).join("/");
    const source = placeOf(from);
    if (/\.[jt]sx$/.test(from) && (source.layer === "platform" || from.split("/").slice(0, -1).includes("model"))) {
      const where = source.layer === "platform" ? "the platform layer" : "a model/ folder";
      problems.push(`${from}: a .tsx or .jsx file in ${where}, which holds plain modules without React`);
    }
    if (!graph.has(source.unit)) graph.set(source.unit, new Set());
    for (const { specifier, line } of importsOf(file)) {
      const resolved = resolveImport(root, file, specifier);
      if (!resolved) continue;
      const to = path.relative(root, resolved).split(path.sep).join("/");
      if (to.startsWith("..")) continue;
      const target = placeOf(to);
      const where = `${from}:${line}: imports ${to}`;
      if (target.rank > source.rank) {
        problems.push(`${where} (${source.layer} may not import the higher layer ${target.layer})`);
      } else if (source.layer === "features" && target.layer === "features" && source.unit !== target.unit) {
        problems.push(`${where} (a feature may not import another feature; move what both use down)`);
      } else if (source.layer === "shell" && target.layer === "features" && from !== SHELL_CONTRIBUTIONS) {
        problems.push(`${where} (only ${SHELL_CONTRIBUTIONS} imports features; the shell reaches them through the workbench's registries)`);
      }
      if (target.unit !== source.unit) {
        graph.get(source.unit).add(target.unit);
        const key = `${source.unit} -> ${target.unit}`;
        if (!edgeSample.has(key)) edgeSample.set(key, `${from}:${line}`);
      }
    }
  }
  for (const members of loopsOf(graph)) {
    const inside = new Set(members);
    const edges = [...edgeSample]
      .filter(([key]) => {
        const [a, b] = key.split(" -> ");
        return inside.has(a) && inside.has(b);
      })
      .map(([key, at]) => `    ${key} (${at})`);
    problems.push(`import loop between ${members.join(", ")}:\n${edges.join("\n")}`);
  }
  return problems;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const root = path.resolve(process.argv[2] ?? path.join(here, "../src"));
  const problems = checkLayers(root);
  for (const problem of problems) console.error(problem);
  if (problems.length > 0) {
    console.error(`check-layers: ${problems.length} problem(s) in ${root}`);
    process.exit(1);
  }
  console.log(`check-layers: ${root} keeps platform → shared → workbench → features → shell`);
}
