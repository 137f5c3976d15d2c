// Builds the XML grammar module from the sources under third_party/ into
// generated/ with the system's emcc, when the module is missing or older than
// its sources. `npm run build` and the test setup run it.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, renameSync, rmSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const vendored = resolve(here, "../third_party/tree-sitter-xml");
const sourceDir = join(vendored, "xml/src");
export const XML_GRAMMAR_OUTPUT = resolve(here, "../generated/tree-sitter-xml.wasm");

const SOURCES = [
  join(sourceDir, "parser.c"),
  join(sourceDir, "scanner.c"),
  join(vendored, "common/scanner.h"),
  join(sourceDir, "tree_sitter/parser.h"),
  join(sourceDir, "tree_sitter/array.h"),
  join(sourceDir, "tree_sitter/alloc.h"),
];

function upToDate() {
  if (!existsSync(XML_GRAMMAR_OUTPUT)) return false;
  const built = statSync(XML_GRAMMAR_OUTPUT).mtimeMs;
  return SOURCES.every((source) => statSync(source).mtimeMs <= built);
}

export function buildXmlGrammar() {
  if (upToDate()) return false;
  mkdirSync(dirname(XML_GRAMMAR_OUTPUT), { recursive: true });
  // Two build trees may build the page at once: each writes a file of its
  // own and renames it into place, so neither reads a half-written module.
  const partial = XML_GRAMMAR_OUTPUT.replace(/\.wasm$/, `.${process.pid}.partial.wasm`);
  try {
    // No EM_ASM or EM_JS code, so the module loads without eval under the page policy.
    execFileSync(
      "emcc",
      ["-Os", "-fno-exceptions", "-fPIC", "-sSIDE_MODULE=2", "-sWASM=1", "-sEXPORTED_FUNCTIONS=_tree_sitter_xml", "-I", "src", "src/parser.c", "src/scanner.c", "-o", partial],
      { cwd: join(vendored, "xml"), stdio: ["ignore", "inherit", "inherit"] },
    );
    renameSync(partial, XML_GRAMMAR_OUTPUT);
  } finally {
    rmSync(partial, { force: true });
  }
  return true;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) buildXmlGrammar();
