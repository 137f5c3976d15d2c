// Validates the workspace tool schemas with ajv: each schema must compile in
// strict mode (unknown keywords fail) against both the draft 2020-12 and the
// draft-07 metaschema, and a table of argument objects must be accepted or
// rejected as the tools expect.
//
// Usage: node check.mjs <tool-schema-dump program>
import { execFileSync } from "node:child_process";
import Ajv07 from "ajv";
import Ajv2020 from "ajv/dist/2020.js";

const dump = process.argv[2];
if (!dump) {
  console.error("usage: node check.mjs <tool-schema-dump>");
  process.exit(2);
}
const schemas = JSON.parse(execFileSync(dump, { encoding: "utf8" }));

const failures = [];
const fail = (text) => failures.push(text);

const names = Object.keys(schemas);
if (names.length !== 22) fail(`expected 22 schemas, got ${names.length}`);

const validators = {};
for (const [label, AjvClass] of [["draft 2020-12", Ajv2020], ["draft-07", Ajv07]]) {
  const warnings = [];
  const logger = { log() {}, warn: (...a) => warnings.push(a.join(" ")), error: (...a) => warnings.push(a.join(" ")) };
  // Strict in everything but strictRequired, which asks every `required`
  // to repeat its properties locally; the read_many and ui_snapshot
  // alternatives name properties declared one level up, which is valid JSON
  // Schema and what the alternatives are for.
  const ajv = new AjvClass({ strict: true, strictRequired: false, allErrors: true, logger });
  for (const name of names) {
    if (!ajv.validateSchema(schemas[name])) {
      fail(`${label}: ${name} does not match the metaschema: ${ajv.errorsText(ajv.errors)}`);
      continue;
    }
    try {
      const validate = ajv.compile(schemas[name]);
      (validators[label] ??= {})[name] = validate;
    } catch (error) {
      fail(`${label}: ${name} does not compile in strict mode: ${error.message}`);
    }
  }
  for (const warning of warnings) fail(`${label}: strict-mode warning: ${warning}`);
}

// [tool, arguments, accepted, what]
const cases = [
  ["read_many", { files: [{ path: "a" }] }, true, "entry with only path (first alternative)"],
  ["read_many", { files: [{ path: "a", maxChars: 10 }] }, true, "path and maxChars (first alternative)"],
  ["read_many", { files: [{ path: "a", startLine: 1, endLine: 3 }] }, true, "line range (second alternative)"],
  ["read_many", { files: [{ path: "a", startLine: 1 }] }, false, "startLine without endLine (neither)"],
  ["read_many", { files: [{ path: "a", endLine: 2 }] }, false, "endLine without startLine (neither)"],
  ["read_many", { files: [{ path: "a", startLine: 1, endLine: 3, maxChars: 5 }] }, false, "line range with maxChars (neither)"],
  ["read_many", { files: [{ startLine: 1, endLine: 3 }] }, false, "entry without path"],
  ["read_many", { files: [{ path: "a", extra: 1 }] }, false, "unknown entry key"],
  ["read_many", { files: [] }, false, "empty list"],
  ["read_many", { files: Array.from({ length: 20 }, (_, i) => ({ path: `f${i}` })) }, true, "20 entries"],
  ["read_many", { files: Array.from({ length: 21 }, (_, i) => ({ path: `f${i}` })) }, false, "21 entries"],
  ["ui_snapshot", { url: "http://localhost:3000/" }, true, "url"],
  ["ui_snapshot", { path: "index.html" }, true, "path"],
  ["ui_snapshot", { url: "http://127.0.0.1/", path: "index.html" }, true, "url and path"],
  ["ui_snapshot", { maxChars: 100 }, false, "neither url nor path"],
  ["ui_snapshot", {}, false, "empty"],
  ["run_command", { command: "cmake", env: { CC: "gcc" } }, true, "string env value"],
  ["run_command", { command: "cmake", env: { JOBS: 4 } }, false, "numeric env value"],
  ["run_command", { command: "cmake", timeoutSeconds: 601 }, false, "timeout above 600"],
  ["run_command", { args: ["x"] }, false, "no command"],
  ["search_text", { query: "x", contextLines: 0 }, true, "contextLines 0"],
  ["search_text", { query: "x", contextLines: 10 }, true, "contextLines 10"],
  ["search_text", { query: "x", contextLines: 11 }, false, "contextLines 11"],
  ["search_text", { query: "x", maxResults: 0 }, false, "maxResults 0"],
  ["search_text", { query: "x", contextLines: 1.5 }, false, "fractional contextLines"],
  ["apply_patch", { edits: [] }, false, "0 edits"],
  ["apply_patch", { edits: Array.from({ length: 50 }, () => ({ path: "a", oldText: "x", newText: "y" })) }, true, "50 edits"],
  ["apply_patch", { edits: Array.from({ length: 51 }, () => ({ path: "a", oldText: "x", newText: "y" })) }, false, "51 edits"],
  ["apply_patch", { edits: [{ path: "a", oldText: "x" }] }, false, "edit without newText"],
  ["read_file", { path: "AGENTS.md" }, true, "path"],
  ["read_file", { path: "AGENTS.md", maxChars: 50001 }, false, "maxChars above 50000"],
  ["read_file", { Path: "AGENTS.md" }, false, "key Path"],
  ["read_file", { calls: [{ path: "a" }] }, false, "wrapped in a calls array"],
  ["read_line", { path: "a", startLine: 1, endLine: 1 }, true, "line range"],
  ["read_line", { path: "a", startLine: 0, endLine: 1 }, false, "startLine 0"],
  ["list_plugins", {}, true, "no arguments"],
  ["list_plugins", { x: 1 }, false, "any argument"],
  ["git_status", {}, true, "empty"],
  ["git_diff", {}, true, "empty"],
  ["git_diff", { path: "a", paths: ["b"], mode: "name-status" }, true, "path, paths and mode"],
  ["git_diff", { mode: "patch" }, false, "unknown mode"],
  ["git_log", {}, true, "empty"],
  ["find_files", { pattern: "*.c", kind: "any" }, true, "pattern and kind"],
  ["find_files", { kind: "File" }, false, "kind in other case"],
  ["update_plan", { items: Array.from({ length: 30 }, (_, i) => ({ step: `s${i}`, status: "pending" })) }, true, "30 items, no maximum"],
  ["update_plan", { items: [{ step: "s", status: "done" }] }, false, "unknown status"],
  ["write_file", { path: "a", contents: "" }, true, "no encoding"],
  ["write_file", { path: "a", contents: "", encoding: "latin1" }, false, "unknown encoding"],
  ["web_search", { query: "x" }, true, "query"],
  ["go_to_definition", { path: "a", line: 1, column: 1 }, true, "position"],
  ["find_references", { path: "a", line: 1 }, false, "no column"],
  ["delegate_subagents", { tasks: [{ prompt: "p" }] }, true, "one task"],
  ["delegate_subagents", { tasks: Array.from({ length: 5 }, () => ({ prompt: "p" })) }, false, "five tasks"],
  ["delegate_subagents", { tasks: [{ id: "a" }] }, false, "task without prompt"],
];

let checked = 0;
for (const [label, byName] of Object.entries(validators)) {
  for (const [tool, args, accepted, what] of cases) {
    const validate = byName[tool];
    if (!validate) {
      fail(`${label}: no validator for ${tool}`);
      continue;
    }
    const got = validate(args);
    checked += 1;
    if (got !== accepted) {
      fail(`${label}: ${tool} ${what}: expected ${accepted ? "accept" : "reject"}, got ${got ? "accept" : "reject: " + JSON.stringify(validate.errors)}`);
    }
  }
}

if (failures.length > 0) {
  for (const failure of failures) console.error(failure);
  process.exit(1);
}
console.log(`tool schemas: ${names.length} schemas valid under both metaschemas, ${checked} argument checks passed`);
