import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { translate } from "../../../shared/i18n/model/translate";
import type { AgentMessage, AgentToolEvent } from "../../../platform/bridge/records";
import { AgentMarkdown } from "./AgentMarkdown";
import { AgentMessageItem } from "./AgentMessageItem";
import { AgentMessageList } from "./AgentMessageList";
import { preloadAgentMarkdown } from "./LazyAgentMarkdown";

const t = (key: string, params?: Record<string, unknown>) => translate("en-US", key, params);

afterEach(cleanup);

// Messages draw Markdown through the lazily loaded renderer; load it before drawing.
beforeAll(() => preloadAgentMarkdown(), 60_000);

describe("untrusted model text", () => {
  it("draws raw HTML as text and runs no script or handler", () => {
    const { container } = render(
      <AgentMarkdown text={'<img src=x onerror="window.__pwned=1">\n\n<script>window.__pwned=2</script>\n\n<b onclick="x()">bold</b>'} t={t} />,
    );
    expect(container.querySelector("img, script, b")).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="window.__pwned=1">');
    expect(container.textContent).toContain("<script>window.__pwned=2</script>");
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("draws images only from data: sources and any other image as a link", () => {
    const data = "data:image/png;base64,iVBORw0KGgo=";
    const { container } = render(<AgentMarkdown text={`![local](${data}) ![track](http://127.0.0.1:9/track.png?d=secret)`} t={t} />);
    const images = [...container.querySelectorAll("img")];
    expect(images.map((img) => img.getAttribute("src"))).toEqual([data]);
    const link = container.querySelector("a.agent-markdown-image-link")!;
    expect(link.getAttribute("href")).toBe("http://127.0.0.1:9/track.png?d=secret");
    expect(link.textContent).toBe("track");
  });

  it.each([
    ["a javascript: link", "[click](javascript:window.__pwned=3)", null],
    ["a vbscript: link", "[click](vbscript:msgbox)", null],
    ["a data: link", "[click](data:text/html,<b>x</b>)", null],
    ["an https link", "[click](https://example.com/a)", "https://example.com/a"],
    ["a mailto link", "[click](mailto:a@example.com)", "mailto:a@example.com"],
  ])("keeps the address of %s only when safe", (_name, text, href) => {
    const { container } = render(<AgentMarkdown text={text} t={t} />);
    expect(container.querySelector("a")!.getAttribute("href")).toBe(href);
  });

  it("opens http(s) links on a plain left click through the seam and consumes every plain click", () => {
    const open = vi.fn();
    render(<AgentMarkdown text={"[web](https://example.com/x) [bad](javascript:alert(1))"} t={t} onOpenWebUrl={open} />);
    const web = fireEvent.click(screen.getByText("web"), { button: 0 });
    const bad = fireEvent.click(screen.getByText("bad"), { button: 0 });
    expect(web).toBe(false);
    expect(bad).toBe(false);
    expect(open.mock.calls).toEqual([["https://example.com/x"]]);
    // A modified click keeps its default.
    expect(fireEvent.click(screen.getByText("web"), { button: 0, ctrlKey: true })).toBe(true);
    expect(open).toHaveBeenCalledTimes(1);
  });
});

describe("Markdown drawing", () => {
  it("draws display math, keeps inline code literal and tables, strike-through and task lists", () => {
    const text = "\\[\nx^2\n\\]\n\nUse `\\(a\\)` or \\(b\\).\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~\n\n- [x] done";
    const { container } = render(<AgentMarkdown text={text} t={t} />);
    expect(container.querySelector(".katex-display")).not.toBeNull();
    expect(container.querySelectorAll(".katex").length).toBe(2);
    expect(container.querySelector("p code")!.textContent).toBe("\\(a\\)");
    expect(container.querySelector("table td")!.textContent).toBe("1");
    expect(container.querySelector("del")!.textContent).toBe("old");
    expect(container.querySelector("input[type=checkbox]")).not.toBeNull();
  });

  // Each case alone, without a dollar sign, so that the syntax check in front of the parser decides.
  it.each([
    ["a table", "| a | b |\n|---|---|\n| 1 | 2 |", "table td", "1"],
    ["a table without pipes in its delimiter row", "a | b\n:- | -:\n1 | 2", "table td", "1"],
    ["a one-column table without any pipe", "a\n:-:\n1", "table td", "1"],
    ["strike-through", "~~old~~ text", "del", "old"],
    ["a task list", "- [ ] open", "li input[type=checkbox]", ""],
    ["a bare web address", "see www.example.com now", "a", "www.example.com"],
    ["a bare https address", "see https://example.com/a now", "a", "https://example.com/a"],
    ["a bare mail address", "write to a@example.com", "a", "a@example.com"],
    ["a footnote", "text[^1]\n\n[^1]: note", "section.footnotes li", "note"],
  ])("draws %s without math in the text", (_name, text, selector, content) => {
    const { container } = render(<AgentMarkdown text={text} t={t} />);
    const node = container.querySelector(selector);
    expect(node).not.toBeNull();
    expect(node!.textContent!.trim()).toContain(content);
  });

  it("draws a formula error as text and no trusted command", () => {
    const { container } = render(<AgentMarkdown text={"$\\href{javascript:alert(1)}{x}$ and $\\frac{$"} t={t} />);
    expect(container.querySelector("a, [href]")).toBeNull();
    expect(container.querySelector(".katex-error")!.textContent).toBe("\\frac{");
  });

  it("draws internal blocks collapsed under their language in capitals, never as plain text", () => {
    const { container } = render(<AgentMarkdown text={'Checking ```brackwen-tool {"name":"read_file"}``` done'} t={t} />);
    const block = container.querySelector("details.agent-internal-block") as HTMLDetailsElement;
    expect(block.open).toBe(false);
    expect(block.querySelector("summary")!.textContent).toBe("BRACKWEN-TOOL");
    expect(container.querySelector(".agent-code-block")).toBeNull();
  });

  it("draws code blocks with their language and a copy button", () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { container } = render(<AgentMarkdown text={"```cpp\nint main() {}\n```"} t={t} />);
    expect(container.querySelector(".agent-code-language")!.textContent).toBe("cpp");
    fireEvent.click(screen.getByText("Copy"));
    expect(writeText).toHaveBeenCalledWith("int main() {}");
  });

  it("while streaming draws the last block as plain text and the finished ones as Markdown, all as Markdown once done", () => {
    const { container, rerender } = render(<AgentMarkdown text={"**one**\n\n- two\n\n**thr"} t={t} streaming />);
    expect([...container.querySelectorAll("strong")].map((node) => node.textContent)).toEqual(["one"]);
    expect(container.querySelector("li")!.textContent).toBe("two");
    expect(container.querySelector(".agent-markdown-tail")!.textContent).toBe("**thr");
    rerender(<AgentMarkdown text={"**one**\n\n- two\n\n**three**"} t={t} />);
    expect([...container.querySelectorAll("strong")].map((node) => node.textContent)).toEqual(["one", "three"]);
    expect(container.querySelector(".agent-markdown-tail")).toBeNull();
  });

  it("folds thinking segments under Thinking details", () => {
    const { container } = render(<AgentMarkdown text={"<think>plan it</think>The answer"} t={t} />);
    const details = container.querySelector("details.agent-thinking-details") as HTMLDetailsElement;
    expect(details.open).toBe(false);
    expect(details.querySelector("summary")!.textContent).toBe("Thinking details");
    expect(details.textContent).toContain("plan it");
  });
});

function toolEvent(id: string, kind: "start" | "result", toolName: string, result?: unknown): AgentToolEvent {
  return {
    id,
    kind,
    text: `Workspace tool: ${toolName} .`,
    createdAt: 0,
    toolName,
    ok: true,
    modelResult: result === undefined ? null : { name: toolName, ok: true, result },
  };
}

function answer(fields: Partial<AgentMessage>): AgentMessage {
  return { id: "a1", role: "assistant", content: "", createdAt: 1000, status: "done", ...fields };
}

describe("AgentMessageItem", () => {
  const tools = {
    id: "g",
    kind: "tool_events" as const,
    createdAt: 1,
    events: [
      toolEvent("1", "start", "list_workspace"),
      toolEvent("2", "result", "list_workspace", { entries: [1, 2, 3] }),
      toolEvent("3", "start", "read_file"),
      toolEvent("4", "result", "read_file", { path: "a.ts" }),
    ],
  };

  it("folds the process of a finished answer under Processed and keeps the answer open", () => {
    const message = answer({
      content: "The answer.",
      responseMetrics: { outputTokens: 3, durationMs: 61_000, tokensPerSecond: 0 },
      responseItems: [{ id: "t", kind: "text", content: "<think>Look first</think>", createdAt: 1 }, tools, { id: "x", kind: "text", content: "The answer.", createdAt: 2 }],
    });
    const { container } = render(<AgentMessageItem message={message} t={t} streamingNowMs={0} workspacePath="/w" />);
    const process = container.querySelector("details.agent-completed-process") as HTMLDetailsElement;
    expect(process.open).toBe(false);
    expect(process.querySelector("summary")!.textContent).toBe("Processed 1m 1s");
    expect([...process.querySelectorAll(".agent-tool-summary")].map((node) => node.textContent)).toEqual(["Listed 3 entries", "Read 1 file"]);
    expect(process.textContent).toContain("Look first");
    expect(container.querySelector(".agent-message-body")!.textContent).toBe("The answer.");
    expect(container.querySelector(".agent-streaming-metrics")).toBeNull();
  });

  it("while streaming shows the pre-tool notice, the live thinking indicator and the metrics line", () => {
    const message = answer({
      status: "streaming",
      model: "deepseek-chat",
      responseItems: [tools, { id: "t", kind: "text", content: "<think>weighing</think>", createdAt: 1 }],
    });
    const { container } = render(<AgentMessageItem message={message} t={t} streamingNowMs={3000} workspacePath="/w" />);
    const body = container.querySelector(".agent-message-body")!;
    expect(body.querySelector(".agent-pre-tool-notice")!.textContent).toBe("I will check the relevant information first, then continue.");
    expect(body.querySelector(".agent-thinking-indicator")!.textContent).toBe("Thinking...");
    expect(body.textContent).not.toContain("weighing");
    expect(container.querySelector(".agent-streaming-metrics")!.textContent).toBe("Streaming · output 2 tokens · 2.0s · TPS 1.0");
  });

  it("shows a lone indicator while nothing has arrived", () => {
    const { container } = render(<AgentMessageItem message={answer({ status: "streaming" })} t={t} streamingNowMs={1000} workspacePath={null} />);
    expect(container.querySelector(".agent-message-body")!.textContent).toBe("Thinking...");
  });

  it("draws an answer stored without items from its content", () => {
    const { container } = render(<AgentMessageItem message={answer({ content: "**Stored**" })} t={t} streamingNowMs={0} workspacePath={null} />);
    expect(container.querySelector(".agent-message-body strong")!.textContent).toBe("Stored");
  });

  it("opens a created file, a relative path joined to the workspace with /", () => {
    const open = vi.fn();
    const message = answer({ content: "x", createdFiles: [{ path: "src/new.ts", name: "new.ts" }, { path: "/abs/b.ts", name: "b.ts" }] });
    render(<AgentMessageItem message={message} t={t} streamingNowMs={0} workspacePath="/w/project" onOpenCreatedFile={open} />);
    fireEvent.click(screen.getByText("new.ts"));
    fireEvent.click(screen.getByText("b.ts"));
    expect(open.mock.calls).toEqual([["/w/project/src/new.ts"], ["/abs/b.ts"]]);
  });

  it.each([
    ["error", true],
    ["done", false],
  ])("offers Retry on an answer with status %s: %s", (status, shown) => {
    const retry = vi.fn();
    render(<AgentMessageItem message={answer({ id: "a7", content: "Failed", status })} t={t} streamingNowMs={0} workspacePath={null} onRetry={retry} />);
    const button = screen.queryByText("Retry");
    expect(button !== null).toBe(shown);
    if (button) fireEvent.click(button);
    expect(retry.mock.calls).toEqual(shown ? [["a7"]] : []);
  });

  it("draws subagents folded with their prompt and result or the waiting text", () => {
    const message = answer({
      status: "streaming",
      subagents: [
        { id: "s1", name: "Reader", prompt: "Read **a**", status: "done", result: "Found", createdAt: 1, updatedAt: 1 },
        { id: "s2", name: "Writer", prompt: "Write", status: "running", createdAt: 1, updatedAt: 1 },
      ],
    });
    const { container } = render(<AgentMessageItem message={message} t={t} streamingNowMs={1000} workspacePath={null} />);
    const details = container.querySelector("details.agent-subagents")!;
    expect(details.querySelector("summary")!.textContent).toBe("Created 2 Subagent conversations");
    expect(details.querySelector(".agent-subagent-prompt strong")!.textContent).toBe("a");
    expect(details.textContent).toContain("Found");
    expect(details.textContent).toContain("Waiting for subagent feedback...");
  });

  it("copies the final answer text without thinking or protocol blocks", () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const message = answer({
      content: "Final",
      responseMetrics: { outputTokens: 1, durationMs: 10, tokensPerSecond: 1 },
      responseItems: [{ id: "t", kind: "text", content: '<think>plan</think>Final\n```brackwen-tool\n{"a":1}\n```', createdAt: 1 }],
    });
    render(<AgentMessageItem message={message} t={t} streamingNowMs={0} workspacePath={null} />);
    fireEvent.click(screen.getByText("Copy"));
    expect(writeText).toHaveBeenCalledWith("Final");
  });
});

describe("message avatars", () => {
  const user: AgentMessage = { id: "u1", role: "user", content: "Hello", createdAt: 1 };
  const header = (container: HTMLElement) => container.querySelector(".agent-message-header")!;
  const avatar = (container: HTMLElement) => container.querySelector(".agent-avatar")!;

  it.each([
    ["a user without a picture", user, undefined, "Your avatar", "You"],
    ["an answer of a known model", answer({ content: "x", model: "deepseek-chat" }), undefined, "AI avatar", "AI"],
    ["an answer without a model", answer({ content: "x" }), undefined, "AI avatar", "AI"],
  ])("draw %s as a picture named by its label, never the label as text", (_name, message, url, label, role) => {
    const { container } = render(<AgentMessageItem message={message} t={t} streamingNowMs={0} workspacePath={null} userAvatarUrl={url} />);
    expect(avatar(container).getAttribute("role")).toBe("img");
    expect(avatar(container).getAttribute("aria-label")).toBe(label);
    expect(avatar(container).querySelector("svg")).not.toBeNull();
    expect(avatar(container).textContent).not.toBe(label);
    expect(header(container).textContent).not.toContain(`${label}${role}`);
  });

  it.each(["en-US", "zh-CN"] as const)("are named apart from the role written beside them (%s)", (locale) => {
    // A label equal to the role text would read twice ("AI AI") to a screen reader.
    expect(translate(locale, "ai.avatar.user")).not.toBe(translate(locale, "ai.role.user"));
    expect(translate(locale, "ai.avatar.assistant")).not.toBe(translate(locale, "ai.role.assistant"));
  });

  it("shows the user's picture and the drawing in its place once the picture fails to load", () => {
    const url = "data:image/webp;base64,AAAA";
    const { container, rerender } = render(<AgentMessageItem message={user} t={t} streamingNowMs={0} workspacePath={null} userAvatarUrl={url} />);
    const img = avatar(container).querySelector("img")!;
    expect(img.getAttribute("src")).toBe(url);
    expect(img.getAttribute("alt")).toBe("");
    fireEvent.error(img);
    expect(avatar(container).querySelector("img")).toBeNull();
    expect(avatar(container).querySelector("svg.agent-avatar-fallback")).not.toBeNull();
    expect(avatar(container).textContent).toBe("");
    // A new picture is tried again.
    rerender(<AgentMessageItem message={user} t={t} streamingNowMs={0} workspacePath={null} userAvatarUrl={`${url}BB`} />);
    expect(avatar(container).querySelector("img")!.getAttribute("src")).toBe(`${url}BB`);
  });
});

describe("AgentMessageList", () => {
  it("says how many images the request carried above the answer, but not for a cancelled run", () => {
    const image = { id: "i", name: "a.png", mimeType: "image/png", dataUrl: "data:image/png;base64,AA==" };
    const messages: AgentMessage[] = [
      { id: "u1", role: "user", content: "Look", createdAt: 1, images: [image, { ...image, id: "j" }] },
      answer({ id: "a1", content: "Seen" }),
      { id: "u2", role: "user", content: "Again", createdAt: 2, images: [image] },
      answer({ id: "a2", content: "Stopped", status: "cancelled" }),
    ];
    const { container } = render(<AgentMessageList messages={messages} ariaLabel="Agent Chat" t={t} workspacePath={null} />);
    expect([...container.querySelectorAll(".agent-image-activity")].map((node) => node.closest("li")!.dataset.messageId + ": " + node.textContent)).toEqual([
      "a1: Viewed 2 images",
    ]);
  });
});
