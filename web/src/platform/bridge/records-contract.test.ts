import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { CONTRACT_PATH, RECORDS_PATH, generate, generatedPart } from "../../../scripts/generate-records.mjs";

const web = resolve(__dirname, "../../..");
type Field = { key: string; kind?: string; type: string; page?: string; pageOnly?: boolean; pageType?: string };
type Contract = { records: { name: string; page?: string; fields: Field[] }[] };
const contractText = readFileSync(CONTRACT_PATH, "utf8");
const recordsText = readFileSync(RECORDS_PATH, "utf8");
const scratch = mkdtempSync(join(tmpdir(), "brackwen-records-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

/** Runs the generator's check on a contract and a records.ts; the error text, or "" when they agree. */
function check(contract: string, records: string): string {
  const contractPath = join(scratch, "records.json");
  const recordsPath = join(scratch, "records.ts");
  writeFileSync(contractPath, contract);
  writeFileSync(recordsPath, records);
  try {
    execFileSync(process.execPath, ["scripts/generate-records.mjs", "--check"], {
      cwd: web,
      stdio: "pipe",
      env: { ...process.env, BRACKWEN_RECORDS_JSON: contractPath, BRACKWEN_RECORDS_TS: recordsPath },
    });
    return "";
  } catch (error) {
    return String((error as { stderr?: Buffer }).stderr ?? error);
  }
}

function changed(edit: (contract: Contract) => void): string {
  const contract = JSON.parse(contractText) as Contract;
  edit(contract);
  return JSON.stringify(contract);
}

const record = (contract: Contract, name: string) => {
  const found = contract.records.find((candidate) => candidate.name === name);
  if (!found) throw new Error(`no record ${name}`);
  return found;
};

describe("generated record types", () => {
  it("match a fresh generation from contracts/records.json", () => {
    expect(generatedPart(recordsText)).toBe(generate(JSON.parse(contractText)));
    expect(check(contractText, recordsText)).toBe("");
  });

  // Each case changes the contract (as a C++ table change brings with it) or
  // the generated part by hand; the check must then report the records.ts
  // line that no longer matches.
  const planted: [string, string, string, string][] = [
    [
      "a field added to a record",
      changed((c) => record(c, "AiOpenTabContext").fields.push({ key: "pinned", kind: "required", type: "boolean" })),
      recordsText,
      "contract gives:   pinned: boolean;",
    ],
    [
      "a field removed from a record",
      changed((c) => record(c, "AiOpenTabContext").fields.splice(3, 1)),
      recordsText,
      "records.ts has:    dirty: boolean;",
    ],
    [
      "a required field made optional",
      changed((c) => (record(c, "AiConfiguredProviderConfig").fields[3].kind = "optional")),
      recordsText,
      "contract gives:   models?: AiConfiguredModelConfig[] | null;",
    ],
    [
      "a field's type changed",
      changed((c) => (record(c, "AiSearchResultContext").fields[1].type = "string")),
      recordsText,
      "contract gives:   line: string;",
    ],
    [
      "a field the page left out now declared",
      changed((c) => delete record(c, "AiSelectionContext").fields[2].page),
      recordsText,
      "contract gives:   startOffset: number;",
    ],
    [
      "the generated part edited by hand",
      contractText,
      recordsText.replace("  languageName: string;\n  dirty: boolean;\n};", "  languageName: string;\n};"),
      "contract gives:   dirty: boolean;",
    ],
    ["the marker lines removed", contractText, recordsText.replace(/^\/\/ ---- End of the generated records\. ----$/m, ""), "lacks the marker lines"],
  ];

  it.each(planted)("fail when %s", (_name, contract, records, message) => {
    expect(check(contract, records)).toContain(message);
  });
});
