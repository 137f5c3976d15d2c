import { afterEach, describe, expect, it } from "vitest";
import { tellHostInterfaceLanguage, tellHostRemoteAgentAddress } from "./hostSettings";
import { installMemoryBridge, type MemoryBridge } from "./memory-transport";

let bridge: MemoryBridge | null = null;
afterEach(() => {
  bridge?.uninstall();
  bridge = null;
});

describe("telling the host the page's settings", () => {
  it("does nothing outside the desktop", async () => {
    await expect(tellHostRemoteAgentAddress("wss://a.example/ws")).resolves.toBe(true);
    await expect(tellHostInterfaceLanguage("zh-CN")).resolves.toBeUndefined();
  });

  it("reads only an explicit refusal of the page now shown as a need to restart", async () => {
    const cases: [unknown, boolean][] = [
      [{ admitted: false }, false],
      [{ admitted: true }, true],
      [null, true],
      ["yes", true],
      [{}, true],
    ];
    for (const [reply, admitted] of cases) {
      bridge = installMemoryBridge({ handlers: { "app.set_remote_agent_address": () => reply } });
      await expect(tellHostRemoteAgentAddress("wss://a.example/ws")).resolves.toBe(admitted);
      expect(bridge.calls).toEqual([{ command: "app.set_remote_agent_address", args: { address: "wss://a.example/ws" } }]);
      bridge.uninstall();
    }
  });

  it("takes a host without the operations, or one that refuses, as no answer", async () => {
    bridge = installMemoryBridge();
    await expect(tellHostRemoteAgentAddress("wss://a.example/ws")).resolves.toBe(true);
    await expect(tellHostInterfaceLanguage("zh-CN")).resolves.toBeUndefined();
    expect(bridge.calls).toEqual([
      { command: "app.set_remote_agent_address", args: { address: "wss://a.example/ws" } },
      { command: "app.set_interface_language", args: { locale: "zh-CN" } },
    ]);
  });
});
