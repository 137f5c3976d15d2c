import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import * as commands from "./commands";
import { UI_COMMAND_ARGUMENT_KEYS } from "./commands/names";
import { installMemoryBridge, type MemoryBridge } from "./memory-transport";

const web = resolve(__dirname, "../../..");
type Row = { name: string; args: { key: string }[]; uiCalls: boolean };
const rows: Row[] = JSON.parse(readFileSync(resolve(web, "../contracts/commands.json"), "utf8")).commands;
const called = rows.filter((row) => row.uiCalls);

let memory: MemoryBridge | null = null;
afterEach(() => {
  memory?.uninstall();
  memory = null;
});

const camelCase = (name: string) => name.replace(/_([a-z0-9])/g, (_match, c: string) => c.toUpperCase());

describe("generated command wrappers", () => {
  it("match a fresh generation from contracts/commands.json", () => {
    expect(() =>
      execFileSync(process.execPath, ["scripts/generate-commands.mjs", "--check"], { cwd: web, stdio: "pipe" }),
    ).not.toThrow();
  });

  it("cover exactly the commands the interface calls", () => {
    expect(called).toHaveLength(85);
    expect(Object.keys(UI_COMMAND_ARGUMENT_KEYS).sort()).toEqual(called.map((row) => row.name).sort());
    const exported = Object.keys(commands).filter((name) => typeof (commands as Record<string, unknown>)[name] === "function");
    expect(exported.sort()).toEqual(called.map((row) => camelCase(row.name)).sort());
  });

  it.each(called.map((row) => [row.name, row.args.map((arg) => arg.key)] as const))(
    "%s sends exactly %j",
    async (name, keys) => {
      memory = installMemoryBridge({ handlers: { [name]: () => null } });
      const wrapper = (commands as unknown as Record<string, (args?: Record<string, unknown>) => Promise<unknown>>)[
        camelCase(name)
      ];
      const args = Object.fromEntries([...keys.map((key) => [key, `value of ${key}`]), ["extra", 1]]);
      await wrapper(keys.length === 0 ? undefined : args);
      expect(memory.calls).toHaveLength(1);
      expect(memory.calls[0].command).toBe(name);
      if (keys.length === 0) expect(memory.calls[0].args).toBeUndefined();
      else expect(Object.keys(memory.calls[0].args ?? {})).toEqual(keys);
    },
  );
});
