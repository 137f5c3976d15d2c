import { describe, expect, it, vi } from "vitest";
import type { AgentMessage, AgentSession } from "../../../platform/bridge/records";
import { parseAiModelsConfigContents, type AiSettings } from "../../../workbench/ai-settings/model/model";
import { fnv1a32Hex } from "./hash";
import { applyRemoteModelConfigUpdate, buildRemoteModelConfigState } from "./modelConfig";
import { buildRemoteWorkspaceDescriptors, buildSessionSnapshots } from "./workspaces";

describe("fnv1a32Hex", () => {
  it.each([
    ["", "811c9dc5"],
    ["a", "e40c292c"],
    ["工作区", "48877cca"],
    ["/home/u/proj", "2eccfc35"],
  ])("%j", (input, expected) => expect(fnv1a32Hex(input)).toBe(expected));
});

function settingsFixture(): AiSettings {
  const settings = parseAiModelsConfigContents(
    JSON.stringify({
      mode: "local",
      providers: [
        {
          id: "p1",
          name: "Provider",
          baseUrl: "http://127.0.0.1:1/v1",
          auth: "sk-should-not-appear",
          models: [{ id: "m1", model: "api-m1", displayName: "Model 1", reasoningOptions: ["low", "high"] }],
        },
      ],
    }),
  );
  return { ...settings, selectedProviderId: "p1", selectedModelId: "m1", reasoningEffort: "high" };
}

describe("buildRemoteModelConfigState", () => {
  it("hashes the JSON text of the other fields into the revision and leaves keys out", () => {
    const state = buildRemoteModelConfigState(settingsFixture());
    expect(state).toEqual({
      revision: "2b9b2afa",
      selectedProviderId: "p1",
      selectedModelId: "m1",
      reasoningEffort: "high",
      providers: [{ id: "p1", name: "Provider", models: [{ id: "m1", apiModel: "api-m1", displayName: "Model 1", reasoningOptions: ["low", "high"] }] }],
    });
    expect(JSON.stringify(state)).not.toContain("sk-should-not-appear");
  });
});

describe("applyRemoteModelConfigUpdate", () => {
  const settings = settingsFixture();
  const revision = buildRemoteModelConfigState(settings).revision;
  it.each([
    ["a stale revision", { revision: "deadbeef", selectedProviderId: "p1", selectedModelId: "m1", reasoningEffort: "low" }, "Model configuration changed on the desktop"],
    ["a vanished model", { revision, selectedProviderId: "p1", selectedModelId: "gone", reasoningEffort: "low" }, "Selected desktop model is no longer available"],
    ["a vanished provider", { revision, selectedProviderId: "p9", selectedModelId: "m1", reasoningEffort: "low" }, "Selected desktop model is no longer available"],
    ["an effort the model lacks", { revision, selectedProviderId: "p1", selectedModelId: "m1", reasoningEffort: "max" }, "Reasoning effort is not supported by the selected model"],
  ])("refuses %s without saving", async (_name, update, message) => {
    const save = vi.fn(async () => {});
    const result = await applyRemoteModelConfigUpdate(settings, update, save, vi.fn());
    expect(result).toMatchObject({ ok: false, message });
    expect(save).not.toHaveBeenCalled();
  });

  it("saves a valid update and answers the new state", async () => {
    const save = vi.fn(async (_next: AiSettings) => {});
    const result = await applyRemoteModelConfigUpdate(settings, { revision, selectedProviderId: "p1", selectedModelId: "m1", reasoningEffort: "low" }, save, vi.fn());
    expect(result.ok).toBe(true);
    expect(result.message).toBe("Desktop model configuration updated");
    expect(save.mock.calls[0][0].reasoningEffort).toBe("low");
    expect(result.config?.reasoningEffort).toBe("low");
    expect(result.config?.revision).not.toBe(revision);
  });

  it("restores the previous settings when saving fails", async () => {
    const restore = vi.fn();
    const failing = applyRemoteModelConfigUpdate(
      settings,
      { revision, selectedProviderId: "p1", selectedModelId: "m1", reasoningEffort: "low" },
      async () => {
        throw new Error("disk full");
      },
      restore,
    );
    await expect(failing).rejects.toThrow("disk full");
    expect(restore).toHaveBeenCalledWith(settings);
  });
});

function message(id: string, role: "user" | "assistant", extra: Partial<AgentMessage> = {}): AgentMessage {
  return { id, role, content: `text ${id}`, createdAt: 1, ...extra };
}

function session(id: string, updatedAt: number, messages: AgentMessage[], title = `S ${id}`): AgentSession {
  return { id, title, createdAt: 1, updatedAt, messages };
}

describe("buildSessionSnapshots", () => {
  it("puts the active session first, the rest newest first, at most 8", () => {
    const sessions = Array.from({ length: 10 }, (_, i) => session(`s${i}`, i, []));
    const snapshots = buildSessionSnapshots("s2", sessions);
    expect(snapshots.map((s) => s.id)).toEqual(["s2", "s9", "s8", "s7", "s6", "s5", "s4", "s3"]);
  });

  it.each([
    ["no messages", [], "empty"],
    ["a streaming answer", [message("a", "user"), message("b", "assistant", { status: "streaming" })], "running"],
    ["a queued request", [message("a", "user", { status: "queued" })], "running"],
    ["a cancelled last status", [message("a", "assistant", { status: "done" }), message("b", "assistant", { status: "cancelled" }), message("c", "user")], "cancelled"],
    ["an error", [message("a", "assistant", { status: "error" })], "failed"],
    ["a failed", [message("a", "assistant", { status: "failed" })], "failed"],
    ["no statuses at all", [message("a", "user")], "completed"],
  ])("status with %s", (_name, messages, status) => {
    expect(buildSessionSnapshots("x", [session("x", 1, messages as AgentMessage[])])[0].status).toBe(status);
  });

  it("keeps the last 60 messages, cuts long contents, labels assistants and zeroes odd times", () => {
    const long = "x".repeat(8001);
    const messages = Array.from({ length: 61 }, (_, i) => message(`m${i}`, "user"));
    messages.push(message("last", "assistant", { content: long, providerId: "p", createdAt: Number.NaN }));
    const [snapshot] = buildSessionSnapshots("s", [{ ...session("s", Number.POSITIVE_INFINITY, messages, "   "), createdAt: Number.NaN }]);
    expect(snapshot.title).toBe("New session");
    expect(snapshot.createdAt).toBe(0);
    expect(snapshot.updatedAt).toBe(0);
    expect(snapshot.messages).toHaveLength(60);
    expect(snapshot.messages[0].id).toBe("m2");
    const last = snapshot.messages[59];
    expect(last.content).toBe(`${"x".repeat(8000)}...`);
    expect(last).toMatchObject({ avatarLabel: "p", providerId: "p", createdAt: 0 });
    expect(snapshot.messages[0]).not.toHaveProperty("avatarLabel");
  });

  it.each([
    [{ model: "M", modelId: "mid", providerId: "p" }, "M"],
    [{ modelId: "mid", providerId: "p" }, "mid"],
    [{}, "AI"],
  ])("avatar label of %j is %s", (fields, label) => {
    expect(buildSessionSnapshots("s", [session("s", 1, [message("a", "assistant", fields)])])[0].messages[0].avatarLabel).toBe(label);
  });
});

describe("buildRemoteWorkspaceDescriptors", () => {
  it("lists the open workspace first with its sessions, then recent ones without duplicates", () => {
    const descriptors = buildRemoteWorkspaceDescriptors({
      instanceId: "pc-instance-1-ab",
      currentPath: "/home/u/proj/",
      recentPaths: ["/home/u/proj", "/home/u/Other", "  ", "/home/u/Other/"],
      sessions: { activeSessionId: "gone", updatedAt: Number.NaN, sessions: [session("s1", 5, [])] },
      now: 1000,
    });
    expect(descriptors).toEqual([
      {
        id: "pc-instance-1-ab-2eccfc35",
        key: "/home/u/proj",
        label: "proj",
        path: "/home/u/proj/",
        current: true,
        lastOpenedAt: 1000,
        activeSessionId: "s1",
        sessionsUpdatedAt: 0,
        sessions: [expect.objectContaining({ id: "s1", status: "empty" })],
      },
      {
        id: `pc-instance-1-ab-${fnv1a32Hex("/home/u/Other")}`,
        key: "/home/u/Other",
        label: "Other",
        path: "/home/u/Other",
        current: false,
        lastOpenedAt: 999,
      },
    ]);
  });

  it("has no current workspace when none is open", () => {
    const descriptors = buildRemoteWorkspaceDescriptors({ instanceId: "i", currentPath: null, recentPaths: ["/a"], sessions: null, now: 5 });
    expect(descriptors).toEqual([expect.objectContaining({ key: "/a", current: false, lastOpenedAt: 5 })]);
  });
});
