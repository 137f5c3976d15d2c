import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../shared/i18n/I18nProvider";
import { InstalledPluginList } from "./InstalledPluginList";
import type { PluginListItem } from "./model/plugin-state";

const plugin = (id: string, extra: Partial<PluginListItem>): PluginListItem => ({
  id,
  name: id,
  version: "1.0.0",
  description: "",
  source: "bundled",
  extensionPath: `/ext/${id}`,
  enabled: true,
  canToggle: true,
  canUninstall: false,
  manifest: { id, name: id, languages: [{ id }] },
  ...extra,
});

const packs = [plugin("lang.a", {}), plugin("lang.b", {})];
const user = plugin("user.tool", {
  source: "user",
  canUninstall: true,
  manifest: {
    id: "user.tool",
    name: "user.tool",
    categories: ["linter"],
    contributes: {
      activityBar: [{ id: "c", title: "C" }],
      editorViews: [{ id: "v", title: "View", configuration: "cfg" }],
      configuration: [{ id: "cfg" }],
    },
  },
  activityBarIcons: { c: "data:image/svg+xml;base64,PHN2Zy8+" },
});
const broken = plugin("user.broken", { source: "user", canUninstall: true, validationError: "Plugin manifest is invalid: id", manifest: { id: "user.broken", name: "user.broken" } });

beforeEach(() => localStorage.setItem("brackwen.locale", "en-US"));
afterEach(() => {
  cleanup();
  localStorage.clear();
});

function mount(search: string, operation: string | null = null) {
  const handlers = { onToggle: vi.fn(), onUninstall: vi.fn(), onOpenEditorView: vi.fn() };
  render(
    <I18nProvider>
      <InstalledPluginList plugins={[...packs, user, broken]} loading={false} search={search} operation={operation} {...handlers} />
    </I18nProvider>,
  );
  return handlers;
}

describe("installed list", () => {
  it("the pack group starts collapsed and opens on its header", () => {
    mount("");
    const header = screen.getByRole("button", { name: /Built-in language packs/ });
    expect(header.getAttribute("aria-expanded")).toBe("false");
    expect(screen.getByText("2 packs that only provide language detection and syntax highlighting.")).toBeTruthy();
    expect(document.querySelector("[data-plugin-id='lang.a']")).toBeNull();
    fireEvent.click(header);
    expect(document.querySelector("[data-plugin-id='lang.a']")).not.toBeNull();
  });

  it("a search text forces the packs open and the header cannot be toggled", () => {
    mount("built");
    const header = screen.getByRole("button", { name: /Built-in language packs/ });
    expect(header.getAttribute("aria-expanded")).toBe("true");
    expect((header as HTMLButtonElement).disabled).toBe(true);
    expect([...document.querySelectorAll("[data-plugin-id]")].map((node) => node.getAttribute("data-plugin-id"))).toEqual(["lang.a", "lang.b"]);
  });

  it.each([
    ["no operation", null, false],
    ["its toggle", "toggle:user.tool", true],
    ["its uninstall", "uninstall:user.tool", true],
    ["another plugin's toggle", "toggle:lang.a", false],
  ])("card actions during %s", (_name, operation, disabled) => {
    mount("", operation);
    const card = document.querySelector("[data-plugin-id='user.tool']") as HTMLElement;
    const controls = [...card.querySelectorAll("button, input")] as HTMLButtonElement[];
    expect(controls.map((control) => control.disabled)).toEqual([disabled, disabled, disabled]);
  });

  it("a card shows its icon as an image, its category and source; an invalid one its label and no working switch", () => {
    const handlers = mount("");
    const card = document.querySelector("[data-plugin-id='user.tool']") as HTMLElement;
    expect(card.querySelector("img")?.getAttribute("src")).toBe("data:image/svg+xml;base64,PHN2Zy8+");
    expect(card.querySelector("svg:not(.plugin-puzzle-icon)")).toBeNull();
    expect(card.textContent).toContain("Linter");
    expect(card.textContent).toContain("User plugin");
    fireEvent.click(screen.getAllByRole("button", { name: "Open in editor" })[0]);
    expect(handlers.onOpenEditorView).toHaveBeenCalledWith("user.tool", "v");
    const invalid = document.querySelector("[data-plugin-id='user.broken']") as HTMLElement;
    expect(invalid.className).toContain("invalid");
    expect(invalid.querySelector(".plugin-invalid")?.getAttribute("title")).toBeTruthy();
    expect((invalid.querySelector("input[role=switch]") as HTMLInputElement).disabled).toBe(true);
    expect(invalid.querySelector("[data-testid=plugin-puzzle-icon]")).not.toBeNull();
  });
});
