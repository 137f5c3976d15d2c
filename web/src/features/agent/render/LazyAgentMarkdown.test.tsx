import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { translate } from "../../../shared/i18n/model/translate";

const t = (key: string, params?: Record<string, unknown>) => translate("en-US", key, params);

afterEach(() => {
  cleanup();
  vi.resetModules();
});

describe("the lazily loaded message renderer", () => {
  it("shows the text as inert plain text until the renderer arrives, then draws it", async () => {
    const { AgentMarkdown } = await import("./LazyAgentMarkdown");
    const text = '**bold** <img src=x onerror="window.__pwned=1">';
    const { container, findByText } = render(<AgentMarkdown text={text} t={t} />);
    const pending = container.querySelector(".agent-markdown-loading");
    expect(pending?.textContent).toBe(text);
    expect(container.querySelector("img")).toBeNull();
    // The first load transforms the whole renderer, which can take seconds on a busy machine.
    expect((await findByText("bold", {}, { timeout: 30000 })).tagName).toBe("STRONG");
    expect(container.querySelector(".agent-markdown-loading")).toBeNull();
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
  }, 60_000);

  it("draws at once, without a plain-text pass, once the renderer was loaded", async () => {
    const { AgentMarkdown, preloadAgentMarkdown } = await import("./LazyAgentMarkdown");
    const first = preloadAgentMarkdown();
    expect(preloadAgentMarkdown()).toBe(first);
    await first;
    const { container } = render(<AgentMarkdown text="**now**" t={t} />);
    expect(container.querySelector(".agent-markdown strong")?.textContent).toBe("now");
  }, 60_000);
});
