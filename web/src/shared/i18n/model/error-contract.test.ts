// Every backend text the interface translates must exist in the backend, so
// a reworded message cannot silently lose its translation. Texts of parts of
// the backend not written yet are listed as pending; the list only shrinks.
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { cppStringLiterals } from "./cpp-literals";
import { ERROR_PREFIXES, ERROR_TEXT } from "./errors";

const repo = resolve(__dirname, "../../../../..");
const pendingFile = "contracts/error-texts-pending.json";
const pending: { text: string; kind: "text" | "prefix"; owner: string }[] = JSON.parse(
  readFileSync(join(repo, pendingFile), "utf8"),
).pending;

// Texts the backend builds at run time: only their fixed stem is in the source.
const RUNTIME_STEMS: Record<string, string> = {
  "Provider returned HTTP 429": "Provider returned HTTP ",
};

function sourceFiles(dir: string): string[] {
  const files: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) files.push(...sourceFiles(path));
    else if (/\.(h|cpp)$/.test(name)) files.push(path);
  }
  return files;
}

const literals = sourceFiles(join(repo, "src")).flatMap((file) => cppStringLiterals(readFileSync(file, "utf8")));

function inSources(text: string): boolean {
  const stem = RUNTIME_STEMS[text] ?? text;
  return literals.some((literal) => literal.includes(stem));
}

const expected = [
  ...Object.keys(ERROR_TEXT).map((text) => ({ text, kind: "text" as const })),
  ...ERROR_PREFIXES.map(({ prefix }) => ({ text: prefix, kind: "prefix" as const })),
];

describe("C++ string literals", () => {
  it.each([
    ['"a" "b"', ["ab"]],
    ['"a" /* c */ "b" // d\n "c"', ["abc"]],
    ['"tab\\there \\"q\\" \\x41\\101\\u00e9"', ['tab\there "q" AAé']],
    ['R"(raw \\n "x")" u8"y"', ['raw \\n "x"y']],
    ['f("a"); g("b")', ["a", "b"]],
    ["char c = '\"'; auto s = \"z\";", ["z"]],
    ["int n = 1'000; auto s = \"z\";", ["z"]],
  ])("%s", (source, literalsExpected) => {
    expect(cppStringLiterals(source)).toEqual(literalsExpected);
  });
});

describe("backend error texts", () => {
  it("lists each pending entry once and only entries of the tables", () => {
    const keys = pending.map((entry) => `${entry.kind}:${entry.text}`);
    expect(new Set(keys).size).toBe(keys.length);
    const known = new Set(expected.map((entry) => `${entry.kind}:${entry.text}`));
    expect(keys.filter((key) => !known.has(key))).toEqual([]);
    for (const entry of pending) expect(entry.owner, entry.text).toMatch(/\S/);
  });

  it("finds every translated text in the backend sources, unless it is pending", () => {
    const pendingKeys = new Set(pending.map((entry) => `${entry.kind}:${entry.text}`));
    const missing = expected.filter(
      (entry) => !pendingKeys.has(`${entry.kind}:${entry.text}`) && !inSources(entry.text),
    );
    expect(missing, "translated but absent from src/**/*.{h,cpp}").toEqual([]);
  });

  // BRACKWEN_PRUNE_PENDING=1 npx vitest run src/i18n/error-contract rewrites the list.
  it("has no pending entry that the backend already contains", () => {
    const landed = pending.filter((entry) => inSources(entry.text)).map((entry) => entry.text);
    if (process.env.BRACKWEN_PRUNE_PENDING === "1" && landed.length > 0) {
      const kept = pending.filter((entry) => !inSources(entry.text));
      writeFileSync(join(repo, pendingFile), `${JSON.stringify({ pending: kept }, null, 2)}\n`);
      return;
    }
    expect(landed, `now in the sources: remove from ${pendingFile} (BRACKWEN_PRUNE_PENDING=1)`).toEqual([]);
  });
});
