// Writes the spreadsheet preview fixtures (openpyxl workbooks) into
// generated/xlsx-fixtures with Debian's Python, which carries python3-openpyxl.
// The Python script skips files newer than itself.
import { execFileSync } from "node:child_process";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const XLSX_FIXTURE_SCRIPT = resolve(here, "../../tests/fixtures/office/make-xlsx.py");
export const XLSX_FIXTURE_DIR = resolve(here, "../generated/xlsx-fixtures");

export function makeXlsxFixtures(outDir = XLSX_FIXTURE_DIR, { bench = false } = {}) {
  const args = [XLSX_FIXTURE_SCRIPT, outDir];
  if (bench) args.push("--bench");
  execFileSync("/usr/bin/python3", args, { stdio: "inherit" });
  return outDir;
}
