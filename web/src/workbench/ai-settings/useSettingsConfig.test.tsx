import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installMemoryBridge, type MemoryBridge } from "../../platform/bridge/memory-transport";
import { parseAiModelsConfigContents } from "./model/model";
import { useSettingsConfig } from "./useSettingsConfig";

const FILE = JSON.stringify({
  keep: 1,
  webSearchBroker: { baseUrl: "https://broker.example/search", enabled: true },
  providers: [{ id: "p", baseUrl: "https://p/v1", auth: "k", models: [{ id: "m", apiModel: "mm" }] }],
});

let memory: MemoryBridge | null = null;
afterEach(() => {
  memory?.uninstall();
  memory = null;
});

function mount(writes: string[], failWrite = () => false) {
  memory = installMemoryBridge({
    handlers: {
      ai_read_models_config: () => ({ path: "/u/config/providers.json", rulesPath: "/u/rules", contents: FILE, settings: { apiKey: "" } }),
      ai_write_models_config: (args) => {
        const contents = String(args?.contents);
        writes.push(contents);
        if (failWrite()) throw "Unable to write providers.json: disk full";
        return { path: "/u/config/providers.json", rulesPath: "/u/rules", contents, settings: { apiKey: "" } };
      },
      ai_read_global_rules_file: () => ({ path: "/u/rules/global_rules.md", contents: "old\n" }),
      ai_write_global_rules_file: (args) => ({ path: "/u/rules/global_rules.md", contents: `${String(args?.contents)}\n` }),
    },
  });
  const setStatus = vi.fn();
  const hook = renderHook(() => useSettingsConfig(setStatus));
  return { hook, setStatus };
}

describe("the shell's settings", () => {
  it("loads both files, saves on the last confirmed text and keeps it after a failed save", async () => {
    const writes: string[] = [];
    let fail = false;
    const { hook, setStatus } = mount(writes, () => fail);
    await waitFor(() => expect(hook.result.current.modelsConfig.loading).toBe(false));
    expect(hook.result.current.aiSettings.selectedProviderId).toBe("p");
    expect(hook.result.current.globalRules).toMatchObject({ contents: "old\n", loading: false });

    const renamed = { ...hook.result.current.aiSettings, reasoningEffort: "low" as const };
    await act(() => hook.result.current.saveModelsConfig(renamed));
    const first = JSON.parse(writes[0]);
    expect(first.keep).toBe(1);
    // The broker address stays the file's until the remote-agent client derives it.
    expect(first.webSearchBroker.baseUrl).toBe("https://broker.example/search");
    expect(setStatus).toHaveBeenLastCalledWith({ type: "translation", key: "status.modelsConfigSaved" });

    fail = true;
    await act(async () => {
      await expect(hook.result.current.saveModelsConfig({ ...renamed, reasoningEffort: "high" })).rejects.toBe(
        "Unable to write providers.json: disk full",
      );
    });
    fail = false;
    await act(() => hook.result.current.saveModelsConfig(renamed));
    // The third write starts again from the text the backend confirmed first.
    expect(JSON.parse(writes[2])).toEqual(first);
  });

  it("saves the file's broker address until the remote-agent service derives one, then the derived one", async () => {
    const writes: string[] = [];
    const { hook } = mount(writes);
    await waitFor(() => expect(hook.result.current.modelsConfig.loading).toBe(false));
    const settings = hook.result.current.aiSettings;
    const savedBroker = () => JSON.parse(writes.at(-1)!).webSearchBroker.baseUrl;
    for (const [derived, written] of [
      ["", "https://broker.example/search"],
      ["https://derived.example/search", "https://derived.example/search"],
    ]) {
      hook.result.current.setDerivedBrokerUrl(derived);
      await act(() => hook.result.current.saveModelsConfig(settings));
      expect(savedBroker(), derived).toBe(written);
    }
  });

  it("reports a failed save of updateAiSettings in the status line and keeps the new record", async () => {
    const writes: string[] = [];
    const { hook, setStatus } = mount(writes, () => true);
    await waitFor(() => expect(hook.result.current.modelsConfig.loading).toBe(false));
    const next = { ...hook.result.current.aiSettings, reasoningEffort: "max" as const };
    act(() => hook.result.current.updateAiSettings(next));
    expect(hook.result.current.aiSettings.reasoningEffort).toBe("max");
    await waitFor(() => expect(setStatus).toHaveBeenLastCalledWith({ type: "error", text: "Unable to write providers.json: disk full" }));
  });

  it("takes a file saved in an editor tab only at the exact path", async () => {
    const { hook, setStatus } = mount([]);
    await waitFor(() => expect(hook.result.current.globalRules.loading).toBe(false));
    const edited = JSON.stringify({ providers: [{ id: "q", models: [{ id: "n", apiModel: "nn" }] }] });
    let handled = false;
    act(() => {
      handled = hook.result.current.handleEditorFileSaved("/U/config/providers.json", edited);
    });
    expect(handled).toBe(false);
    act(() => {
      handled = hook.result.current.handleEditorFileSaved("/u/config/providers.json", edited);
    });
    expect(handled).toBe(true);
    expect(hook.result.current.aiSettings).toEqual(parseAiModelsConfigContents(edited, "k"));
    act(() => {
      hook.result.current.handleEditorFileSaved("/u/config/providers.json", "[]");
    });
    expect(setStatus).toHaveBeenLastCalledWith({ type: "error", text: "providers.json must contain a JSON object" });
    act(() => {
      hook.result.current.handleEditorFileSaved("/u/rules/global_rules.md", "new rules\n");
    });
    expect(hook.result.current.globalRules.contents).toBe("new rules\n");
    expect(setStatus).toHaveBeenLastCalledWith({ type: "translation", key: "status.globalRulesSaved" });
  });
});
