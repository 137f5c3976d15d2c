import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../shared/i18n/I18nProvider";
import { installMemoryBridge, type MemoryBridge } from "../../platform/bridge/memory-transport";
import { ClipboardAccessProvider } from "../../shared/ClipboardAccessProvider";
import { type AiSettings, parseAiModelsConfigContents } from "../../workbench/ai-settings/model/model";
import { SettingsPanel, type SettingsPanelProps } from "./SettingsPanel";

const saved: AiSettings = parseAiModelsConfigContents(
  JSON.stringify({
    mode: "user_key",
    providers: [{ id: "p", name: "Prov", baseUrl: "http://127.0.0.1:9/v1", auth: "k", models: [{ id: "m", apiModel: "mm" }] }],
  }),
);

let memory: MemoryBridge | null = null;
beforeEach(() => {
  localStorage.setItem("brackwen.locale", "en-US");
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  memory?.uninstall();
  memory = null;
  localStorage.clear();
});

function mount(change: Partial<SettingsPanelProps> = {}) {
  const props: SettingsPanelProps = {
    section: "ai",
    onSectionChange: vi.fn(),
    onClose: vi.fn(),
    theme: "classic",
    onThemeChange: vi.fn(),
    savedSettings: saved,
    modelsConfigLoading: false,
    globalRules: "",
    globalRulesLoading: false,
    userProfile: { updatedAt: 0 },
    userName: "",
    onSaveSettings: vi.fn(() => Promise.resolve()),
    onSaveRules: vi.fn(() => Promise.resolve()),
    ...change,
  };
  const view = render(
    <I18nProvider>
      <ClipboardAccessProvider>
        <SettingsPanel {...props} />
      </ClipboardAccessProvider>
    </I18nProvider>,
  );
  return { props, view };
}

async function expandProvider(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: "Expand provider" }));
  return screen.getByRole("region", { name: "Prov" });
}

describe("settings panel", () => {
  it("saves the whole draft on close when only the broker changed, and drops a name-only change", async () => {
    const user = userEvent.setup();
    const first = mount({ section: "network" });
    await user.selectOptions(screen.getByLabelText("When to use it"), "never");
    first.view.unmount();
    expect(first.props.onSaveSettings).toHaveBeenCalledTimes(1);
    expect(vi.mocked(first.props.onSaveSettings).mock.calls[0][0].webSearchBroker.fallbackMode).toBe("never");

    const second = mount();
    const card = await expandProvider(user);
    await user.clear(within(card).getByLabelText("Name"));
    await user.type(within(card).getByLabelText("Name"), "Other");
    second.view.unmount();
    expect(second.props.onSaveSettings).not.toHaveBeenCalled();
  });

  it("shows a fetch failure where it happened and takes the provider's normalised base URL", async () => {
    memory = installMemoryBridge({
      handlers: { ai_fetch_provider_models: () => ({ normalizedBaseUrl: "http://127.0.0.1:9/v1/", models: [{ id: " " }, { id: "" }] }) },
    });
    const user = userEvent.setup();
    mount();
    const card = await expandProvider(user);
    await user.click(within(card).getByRole("button", { name: "Fetch models" }));
    await waitFor(() => expect(within(card).getByText("Provider /models response did not include model ids")).toBeTruthy());
    expect(within(card).getByLabelText("Base URL")).toHaveProperty("value", "http://127.0.0.1:9/v1/");
    expect(memory.calls.find((call) => call.command === "ai_fetch_provider_models")?.args).toEqual({
      baseUrl: "http://127.0.0.1:9/v1",
      apiKey: "k",
    });
  });

  it("replaces the base URL after a model test only while it is the one the test began with", async () => {
    memory = installMemoryBridge({
      handlers: { ai_test_model: () => ({ ok: false, message: "Model test returned HTTP 401", normalizedBaseUrl: "http://127.0.0.1:9/api/v1" }) },
    });
    const user = userEvent.setup();
    mount();
    const card = await expandProvider(user);
    await user.click(within(card).getByRole("button", { name: "Test model mm" }));
    await waitFor(() => expect(within(card).getByText("Model mm failed: Model test returned HTTP 401")).toBeTruthy());
    expect(within(card).getByLabelText("Base URL")).toHaveProperty("value", "http://127.0.0.1:9/api/v1");
    const config = memory.calls.find((call) => call.command === "ai_test_model")?.args?.config as AiSettings;
    expect(config).toMatchObject({ selectedProviderId: "p", selectedModelId: "m", model: "mm", mode: "user_key" });
  });

  it("offers editing entries on a text field, and pastes through the host after consent", async () => {
    memory = installMemoryBridge({ handlers: { "webview.execute_editing_command": () => null } });
    const user = userEvent.setup();
    mount();
    const card = await expandProvider(user);
    const name = within(card).getByLabelText("Name");
    fireEvent.contextMenu(name, { clientX: 20, clientY: 20 });
    const menu = screen.getByRole("menu", { name: "Name" });
    const items = within(menu).getAllByRole("menuitem");
    expect(items.map((item) => [item.textContent, (item as HTMLButtonElement).disabled])).toEqual([
      ["Cut", true],
      ["Copy", true],
      ["Paste", false],
      ["Select All", false],
    ]);
    await user.click(within(menu).getByRole("menuitem", { name: "Paste" }));
    expect(memory.calls.some((call) => call.command === "webview.execute_editing_command")).toBe(false);
    await user.click(screen.getByRole("button", { name: "Allow" }));
    await waitFor(() =>
      expect(memory!.calls.find((call) => call.command === "webview.execute_editing_command")?.args).toEqual({ command: "paste" }),
    );
    expect(document.activeElement).toBe(name);
  });

  it("offers the sections and closing elsewhere", async () => {
    const user = userEvent.setup();
    const { props } = mount();
    fireEvent.contextMenu(screen.getByRole("button", { name: "Add provider" }), { clientX: 20, clientY: 20 });
    const menu = screen.getByRole("menu", { name: "Settings" });
    expect(within(menu).getAllByRole("menuitem").map((item) => [item.textContent, (item as HTMLButtonElement).disabled])).toEqual([
      ["IDE Settings", false],
      ["AI Settings", true],
      ["Service Settings", false],
      ["Close settings", false],
    ]);
    await user.click(within(menu).getByRole("menuitem", { name: "Service Settings" }));
    expect(props.onSectionChange).toHaveBeenCalledWith("network");
    fireEvent.contextMenu(screen.getByRole("button", { name: "Add provider" }), { clientX: 20, clientY: 20 });
    await user.click(screen.getByRole("menuitem", { name: "Close settings" }));
    expect(props.onClose).toHaveBeenCalled();
  });

  it("keeps the last provider and a provider's last model", async () => {
    const user = userEvent.setup();
    mount();
    const card = await expandProvider(user);
    expect(within(card).getByRole("button", { name: "Remove provider" })).toHaveProperty("disabled", true);
    expect(within(card).getByRole("button", { name: "Remove model" })).toHaveProperty("disabled", true);
    await user.click(within(card).getByRole("button", { name: "Add model" }));
    expect(within(card).getAllByRole("button", { name: "Remove model" }).every((button) => !(button as HTMLButtonElement).disabled)).toBe(true);
  });
});
