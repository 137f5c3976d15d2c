// What the settings page saves is a providers.json the console program runs
// with. The page's save path (the workbench's settings hook over the bridge)
// writes the file here, after the edits a user makes in the provider editor
// on a first-run file; the text must equal the committed fixture that the
// console program's end-to-end test runs a turn with
// (tests/e2e/cli/cli_e2e_test.cpp). When the page's writer changes on
// purpose, write the fixture again:
//   BRACKWEN_UPDATE_GOLDEN=1 npx vitest run src/features/agent/run/saved-providers-file.test.tsx
import { act, renderHook, waitFor } from "@testing-library/react";
import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installMemoryBridge, type MemoryBridge } from "../../../platform/bridge/memory-transport";
import { useSettingsConfig } from "../../../workbench/ai-settings/useSettingsConfig";
import { updateModel, updateProvider } from "../../../workbench/ai-settings/model/editor-model";
import { modelsConfigContentsFromSettings, parseAiModelsConfigContents } from "../../../workbench/ai-settings/model/model";
import { requestProviderConfig } from "./config";

const REPO = resolve(__dirname, "../../../../..");
const FIXTURE = resolve(REPO, "tests/e2e/cli/fixtures/providers-saved-by-settings-page.json");

// The file either program writes on its first run: one provider still
// without a key, and no broker member.
const FIRST_RUN = `${JSON.stringify(
  {
    $schemaVersion: 1,
    mode: "user_key",
    selectedProviderId: "provider-default",
    selectedModelId: "model-default",
    baseUrl: "https://api.brackwen.invalid/v1",
    apiKey: "",
    model: "deepseek-v4-pro",
    reasoningEffort: "high",
    fileAccessMode: "workspaceLimited",
    providers: [
      {
        id: "provider-default",
        name: "DeepSeek",
        type: "openai-chat",
        baseUrl: "https://api.brackwen.invalid/v1",
        auth: "",
        models: [{ id: "model-default", apiModel: "deepseek-v4-pro", displayName: "deepseek-v4-pro", parameters: { reasoning: ["high", "max"] } }],
      },
    ],
  },
  null,
  2,
)}\n`;

let memory: MemoryBridge | null = null;
afterEach(() => {
  memory?.uninstall();
  memory = null;
});

/** The page's save of a provider filled in by the user; the text the backend was asked to write. */
async function savedByThePage(): Promise<string> {
  const writes: string[] = [];
  memory = installMemoryBridge({
    handlers: {
      ai_read_models_config: () => ({ path: "/u/config/providers.json", rulesPath: "/u/rules", contents: FIRST_RUN, settings: { apiKey: "" } }),
      ai_write_models_config: (args) => {
        const contents = String(args?.contents);
        writes.push(contents);
        return { path: "/u/config/providers.json", rulesPath: "/u/rules", contents, settings: { apiKey: "" } };
      },
      ai_read_global_rules_file: () => ({ path: "/u/rules/global_rules.md", contents: "" }),
      ai_write_global_rules_file: (args) => ({ path: "/u/rules/global_rules.md", contents: String(args?.contents) }),
    },
  });
  const setStatus = vi.fn();
  const hook = renderHook(() => useSettingsConfig(setStatus));
  await waitFor(() => expect(hook.result.current.modelsConfig.loading).toBe(false));
  // The console program's test puts the mock provider's address in place of this one.
  let settings = updateProvider(hook.result.current.aiSettings, "provider-default", {
    name: "Mock",
    baseUrl: "http://127.0.0.1:9/v1",
    auth: "sk-e2e-NOT-A-REAL-KEY",
  });
  settings = updateModel(settings, "provider-default", "model-default", { apiModel: "mock-model", displayName: "Mock model" });
  await act(() => hook.result.current.saveModelsConfig(settings));
  hook.unmount();
  expect(writes).toHaveLength(1);
  return writes[0];
}

describe("the providers.json the settings page saves", () => {
  it("is the committed fixture the console program runs a turn with", async (ctx) => {
    const text = await savedByThePage();
    const file = JSON.parse(text);
    // The page's default broker: on, with no address until the remote-agent
    // service gives one. Both programs read it as no broker.
    expect(file.webSearchBroker).toEqual({ enabled: true, baseUrl: "", token: "", fallbackMode: "whenProviderSearchUnavailable" });
    // The top-level connection the backend reads is the selected provider's.
    expect(file).toMatchObject({ baseUrl: "http://127.0.0.1:9/v1", apiKey: "sk-e2e-NOT-A-REAL-KEY", model: "mock-model" });
    // A rewrite ends the test skipped, never passed, as the C++ golden files do.
    if (process.env.BRACKWEN_UPDATE_GOLDEN === "1") {
      writeFileSync(FIXTURE, text);
      ctx.skip(`golden file rewritten: ${FIXTURE}`);
    }
    expect(text).toBe(readFileSync(FIXTURE, "utf8"));
  });
});

/** The JSON examples of the README's "Configure a provider" section, written for the console program. */
function readmeProviderExamples(): string[] {
  const readme = readFileSync(resolve(REPO, "README.md"), "utf8");
  const section = readme.slice(readme.indexOf("## Configure a provider"));
  const body = section.slice(0, section.indexOf("\n## ", 1));
  return [...body.matchAll(/```json\n([\s\S]*?)```/g)].map((match) => match[1]);
}

describe("a providers.json written for the console program", () => {
  const examples = readmeProviderExamples();

  it("is found in the README", () => {
    expect(examples).toHaveLength(3);
  });

  it.each(examples.map((text, index) => [index, text]))(
    "README example %i: the page's requests and its next save keep the top-level connection",
    (_index, text) => {
      const file = JSON.parse(text);
      const connection = { baseUrl: file.baseUrl, apiKey: file.apiKey, model: file.model };
      const settings = parseAiModelsConfigContents(text);
      expect(requestProviderConfig(settings)).toMatchObject({ mode: "user_key", ...connection });
      expect(JSON.parse(modelsConfigContentsFromSettings(settings, text))).toMatchObject(connection);
    },
  );
});
