import { describe, expect, it } from "vitest";
import { type AiSettings, parseAiModelsConfigContents } from "../../workbench/ai-settings/model/model";
import { updateModel } from "../../workbench/ai-settings/model/editor-model";
import {
  initialSettingsDraftState,
  needsSaveOnClose,
  settingsDraftReducer,
  type SettingsDraftState,
} from "./model/draft";
import { clampPanelPosition, panelMinimumSize, pressTravelCancelsMove, resizePanelFrame } from "./model/frame-model";
import { remoteStatusLabel, type RemoteStatusInput } from "./model/remoteStatus";

const saved: AiSettings = parseAiModelsConfigContents(
  JSON.stringify({ mode: "local", providers: [{ id: "p", baseUrl: "http://127.0.0.1:1/v1", models: [{ id: "m", displayName: "M" }] }] }),
);

describe("settings draft", () => {
  const edit = (state: SettingsDraftState, update: (d: AiSettings) => AiSettings) =>
    settingsDraftReducer(state, { type: "edit", update });

  it("always edits in mode user_key and counts every change", () => {
    expect(saved.mode).toBe("local");
    const state = initialSettingsDraftState(saved);
    expect(state.draft.mode).toBe("user_key");
    const next = edit(state, (d) => updateModel(d, "p", "m", { displayName: "N" }));
    expect(next.editCounter).toBe(1);
    expect(next.draft.mode).toBe("user_key");
  });

  it("takes a model test's reply only while the draft is unchanged", () => {
    const start = settingsDraftReducer(initialSettingsDraftState(saved), { type: "testStarted", key: "p:m", model: "M" });
    expect(start).toMatchObject({ editCounter: 1, testingKey: "p:m", modelTests: { "p:m": { kind: "testing", model: "M" } } });
    const reply = { type: "testSettled", key: "p:m", editCounter: 1, status: { kind: "result", model: "M", ok: true, message: "hi" } } as const;
    expect(settingsDraftReducer(start, reply)).toMatchObject({ testingKey: null, modelTests: { "p:m": { ok: true } } });
    // An edit while the reply is on its way clears the statuses and discards the reply.
    const edited = edit(start, (d) => updateModel(d, "p", "m", { displayName: "N" }));
    expect(edited).toMatchObject({ testingKey: null, modelTests: {} });
    expect(settingsDraftReducer(edited, reply)).toBe(edited);
  });

  it.each([
    ["replaces the base URL the test began with", "http://127.0.0.1:1/v1", "http://127.0.0.1:1/v1/", "http://127.0.0.1:1/v1/"],
    ["keeps a base URL that is not the one the test began with", "http://other/v1", "http://x/v1", "http://127.0.0.1:1/v1"],
    ["ignores an empty normalised URL", "http://127.0.0.1:1/v1", "", "http://127.0.0.1:1/v1"],
  ])("a test reply %s", (_name, from, to, expected) => {
    let state = settingsDraftReducer(initialSettingsDraftState(saved), { type: "saveStatus", status: { kind: "saved" } });
    state = settingsDraftReducer(state, { type: "testStarted", key: "p:m", model: "M" });
    state = settingsDraftReducer(state, {
      type: "testSettled",
      key: "p:m",
      editCounter: state.editCounter,
      status: { kind: "result", model: "M", ok: true, message: "" },
      baseUrl: { providerId: "p", from, to },
    });
    expect(state.draft.providers[0].baseUrl).toBe(expected);
    expect(state.saveStatus).toEqual(expected === "http://127.0.0.1:1/v1" ? { kind: "saved" } : null);
  });

  it("keeps edited broker fields over a reload and takes the rest from it", () => {
    let state = initialSettingsDraftState(saved);
    state = edit(state, (d) => ({ ...d, webSearchBroker: { ...d.webSearchBroker, enabled: false, token: "t", fallbackMode: "never" } }));
    state = edit(state, (d) => updateModel(d, "p", "m", { displayName: "unsaved" }));
    const reloaded = { ...saved, webSearchBroker: { ...saved.webSearchBroker, baseUrl: "https://b/search" }, reasoningEffort: "low" as const };
    state = settingsDraftReducer(state, { type: "savedSettingsChanged", settings: reloaded });
    expect(state.draft.webSearchBroker).toEqual({ enabled: false, token: "t", fallbackMode: "never", baseUrl: "https://b/search" });
    expect(state.draft.providers[0].models[0].displayName).toBe("M");
    expect(state.draft.mode).toBe("user_key");
    expect(state.referenceBroker).toBe(reloaded.webSearchBroker);
    // The kept edits still differ from the new reference: closing saves them.
    expect(needsSaveOnClose(state)).toBe(true);
  });

  it("takes the reloaded broker when it was not edited", () => {
    const state = settingsDraftReducer(initialSettingsDraftState(saved), {
      type: "savedSettingsChanged",
      settings: { ...saved, webSearchBroker: { ...saved.webSearchBroker, token: "new" } },
    });
    expect(state.draft.webSearchBroker.token).toBe("new");
    expect(needsSaveOnClose(state)).toBe(false);
  });

  it.each([
    ["a broker-only change saves on close", (d: AiSettings) => ({ ...d, webSearchBroker: { ...d.webSearchBroker, fallbackMode: "never" as const } }), true],
    ["a name-only change is dropped", (d: AiSettings) => updateModel(d, "p", "m", { displayName: "X" }), false],
    ["a broker base URL change is not a broker edit", (d: AiSettings) => ({ ...d, webSearchBroker: { ...d.webSearchBroker, baseUrl: "x" } }), false],
  ])("%s", (_name, update, saves) => {
    expect(needsSaveOnClose(edit(initialSettingsDraftState(saved), update))).toBe(saves);
  });

  it("saves on close once, and again after a failure", () => {
    let state = edit(initialSettingsDraftState(saved), (d) => ({ ...d, webSearchBroker: { ...d.webSearchBroker, enabled: false } }));
    state = settingsDraftReducer(state, { type: "closeSaveStarted" });
    expect(needsSaveOnClose(state)).toBe(false);
    expect(needsSaveOnClose(settingsDraftReducer(state, { type: "closeSaveFailed" }))).toBe(true);
    const done = settingsDraftReducer(state, { type: "saved", broker: state.draft.webSearchBroker });
    expect(needsSaveOnClose(settingsDraftReducer(done, { type: "closeSaveFailed" }))).toBe(false);
  });
});

describe("remote status label", () => {
  const ready: RemoteStatusInput = { enabled: true, username: "ann", password: "pw", serverUrl: "wss://r.example", state: "idle" };
  it.each<[string, Partial<RemoteStatusInput>, { key: string } | { text: string }]>([
    ["disabled", { enabled: false, username: "" }, { key: "ai.remote.disabled" }],
    ["no password", { password: "" }, { key: "ai.remote.needsPassword" }],
    ["no user", { username: " " }, { key: "ai.remote.needsConfig" }],
    ["no server", { serverUrl: "" }, { key: "ai.remote.needsConfig" }],
    ["nothing", { username: "", password: "", serverUrl: "" }, { key: "ai.remote.needsConfig" }],
    ["connecting wins over a message", { state: "connecting", message: "Remote Agent disconnected" }, { key: "ai.remote.connecting" }],
    ["connected", { state: "connected", message: "Remote Agent connected" }, { key: "ai.remote.connected" }],
    ["registered", { message: "Remote Agent registered", code: "account_exists" }, { key: "settings.remote.registered" }],
    ["account_exists", { code: "account_exists", message: "Remote Agent connection failed" }, { key: "settings.remote.accountExists" }],
    ["auth_failed", { code: "auth_failed" }, { key: "settings.remote.loginFailed" }],
    ["invalid_username", { code: "invalid_username" }, { key: "auth.invalidUsername" }],
    ["phone_already_exists", { code: "phone_already_exists" }, { key: "auth.phoneAlreadyExists" }],
    ["registration_disabled", { code: "registration_disabled" }, { key: "settings.remote.registrationDisabled" }],
    ["registration_rate_limited", { code: "registration_rate_limited" }, { key: "settings.remote.registrationRateLimited" }],
    ["login_email_code_required", { code: "login_email_code_required" }, { key: "settings.remote.loginEmailCodeRequired" }],
    ["email_code_required", { code: "email_code_required" }, { key: "settings.remote.missingEmailCode" }],
    ["email_code_invalid", { code: "email_code_invalid" }, { key: "settings.remote.emailCodeInvalid" }],
    ["email_code_expired", { code: "email_code_expired" }, { key: "settings.remote.emailCodeExpired" }],
    ["email_code_attempts_exceeded", { code: "email_code_attempts_exceeded" }, { key: "settings.remote.emailCodeAttemptsExceeded" }],
    ["email_code_rate_limited", { code: "email_code_rate_limited" }, { key: "settings.remote.emailCodeRateLimited" }],
    ["email_delivery_failed", { code: "email_delivery_failed" }, { key: "settings.remote.emailDeliveryFailed" }],
    ["email_verification_disabled", { code: "email_verification_disabled" }, { key: "settings.remote.emailVerificationDisabled" }],
    ["email_already_exists", { code: "email_already_exists" }, { key: "settings.remote.emailAlreadyExists" }],
    ["connection failed", { message: "Remote Agent connection failed", code: "other" }, { key: "ai.remote.connectionFailed" }],
    ["disconnected", { message: "Remote Agent disconnected" }, { key: "ai.remote.disconnected" }],
    ["sign-in timed out", { message: "Remote Agent sign-in timed out" }, { key: "ai.remote.signInTimedOut" }],
    ["another message", { message: "Server says no" }, { text: "Server says no" }],
    ["no message", { state: "error", message: null }, { key: "ai.remote.connecting" }],
  ])("%s", (_name, change, label) => {
    expect(remoteStatusLabel({ ...ready, ...change })).toEqual(label);
  });
});

describe("panel frame", () => {
  it.each([
    [{ width: 600, height: 400 }, { width: 520, height: 368 }],
    [{ width: 1280, height: 760 }, { width: 520, height: 420 }],
    [{ width: 300, height: 200 }, { width: 268, height: 168 }],
    [{ width: 20, height: 20 }, { width: 0, height: 0 }],
  ])("a %j window gives a minimum of %j", (viewport, minimum) => {
    expect(panelMinimumSize(viewport)).toEqual(minimum);
  });

  it.each([
    [-50, -50, { top: 16, left: 16 }],
    [5000, 5000, { top: 344, left: 664 }],
    [100, 200, { top: 100, left: 200 }],
  ])("a move to %i,%i stays inside the window", (top, left, expected) => {
    expect(clampPanelPosition(top, left, { width: 600, height: 400 }, { width: 1280, height: 760 })).toEqual(expected);
  });

  it("never bounds the position below the margin in a small window", () => {
    expect(clampPanelPosition(300, 300, { width: 600, height: 500 }, { width: 500, height: 400 })).toEqual({ top: 16, left: 16 });
  });

  it.each([
    [4, 0, false],
    [3, 3, true],
    [5, 0, true],
    [0, -5, true],
  ])("a press that travels %i,%i cancels the move: %s", (dx, dy, cancels) => {
    expect(pressTravelCancelsMove(dx, dy)).toBe(cancels);
  });

  it("resizes within the minimum and the room to the window's edges", () => {
    const viewport = { width: 1280, height: 760 };
    const start = { top: 100, left: 100, width: 600, height: 500 };
    expect(resizePanelFrame(start, -500, -500, viewport)).toEqual({ top: 100, left: 100, width: 520, height: 420 });
    expect(resizePanelFrame(start, 5000, 5000, viewport)).toEqual({ top: 100, left: 100, width: 1164, height: 644 });
    // A start outside the window is brought back first.
    expect(resizePanelFrame({ ...start, top: 700, left: -20 }, 0, 0, viewport)).toEqual({ top: 244, left: 16, width: 600, height: 500 });
  });
});
