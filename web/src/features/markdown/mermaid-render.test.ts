import { afterEach, describe, expect, it, vi } from "vitest";

const mermaid = vi.hoisted(() => ({
  initialize: vi.fn(),
  render: vi.fn(async (id: string) => ({ svg: `<svg id="${id}"></svg>` })),
}));
vi.mock("mermaid", () => ({ default: mermaid }));

import { renderMermaidDiagram } from "./mermaid-render";

describe("renderMermaidDiagram", () => {
  afterEach(() => document.documentElement.removeAttribute("data-theme"));

  it("initialises the library at its strict security level for every theme", async () => {
    // A diagram in a workspace file is outside text: at the strict level the
    // library encodes its labels' markup and adds no click handlers.
    expect(await renderMermaidDiagram("graph TD; A-->B")).toMatch(/^<svg id="brackwen-mermaid-\d+"/);
    document.documentElement.setAttribute("data-theme", "deep");
    await renderMermaidDiagram("graph TD; A-->B");
    expect(mermaid.initialize).toHaveBeenCalledTimes(2);
    for (const [config] of mermaid.initialize.mock.calls) {
      expect(config).toMatchObject({ securityLevel: "strict", startOnLoad: false, flowchart: { htmlLabels: false } });
    }
    expect(mermaid.initialize.mock.calls.map(([config]) => (config as { theme: string }).theme)).toEqual(["default", "dark"]);
  });
});
