import { afterEach, describe, expect, it, vi } from "vitest";

const mermaid = vi.hoisted(() => ({
  initialize: vi.fn(),
  render: vi.fn(async (id: string, _text: string) => ({ svg: `<svg id="${id}"></svg>` })),
}));
vi.mock("mermaid", () => ({ default: mermaid }));

import { cleanMermaidSvg, MERMAID_NEUTRAL_LESS_THAN, neutralizeMermaidMarkup, renderMermaidDiagram } from "./mermaid-render";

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

describe("neutralizeMermaidMarkup", () => {
  const LT = MERMAID_NEUTRAL_LESS_THAN;
  it.each([
    ["an image with an error handler", 'A["<img src=x onerror=alert(1)>"]', `A["${LT}img src=x onerror=alert(1)>"]`],
    ["upper case", "<IMG SRC=x ONERROR=alert(1)>", `${LT}IMG SRC=x ONERROR=alert(1)>`],
    ["a slash before the attribute", "<svg/onload=alert(1)>", `${LT}svg/onload=alert(1)>`],
    ["a handler without a value, tag unterminated", "x <details open ontoggle", `x ${LT}details open ontoggle`],
    ["a quoted > before the handler", '<img src="a>b" onerror=x>', `${LT}img src="a>b" onerror=x>`],
    // Requoted as the library does, the value ends early and frees the handler.
    ["a handler freed by requoting", `<b title="x' onclick=y '">t</b>`, `${LT}b title='x' onclick=y ''>t</b>`],
    ["a tag inside a neutralised tag's value", "<b title='<i onclick=y>' onclick=z>", `${LT}b title='${LT}i onclick=y>' onclick=z>`],
    ["a tag inside a harmless tag's value stays a value", `<a title="<img onerror=x>">t</a>`, `<a title="<img onerror=x>">t</a>`],
    ["line breaks and formatting", "A[one<br>two<br/>three] --> B[<b>bold</b> <i>on</i>]", "A[one<br>two<br/>three] --> B[<b>bold</b> <i>on</i>]"],
    ["styling attributes", "<span style='color:red' class=x>t</span>", "<span style='color:red' class=x>t</span>"],
    ["an attribute named with a leading =", "<b =onclick=1>", "<b =onclick=1>"],
    ["comparisons and generics", "a < b, Map<K,V>, x<-y", "a < b, Map<K,V>, x<-y"],
  ])("%s", (_name, text, expected) => {
    expect(neutralizeMermaidMarkup(text)).toBe(expected);
  });
});

describe("cleanMermaidSvg", () => {
  it("keeps the drawing and its labels and drops scripts, handlers and script URLs", () => {
    const svg =
      '<svg xmlns="http://www.w3.org/2000/svg" id="d" onload="alert(1)"><style>#d .node{fill:red}</style><script>alert(2)</script>' +
      '<g class="node" onclick="alert(3)"><rect width="10" height="10" onmouseover="alert(4)"></rect>' +
      '<text dominant-baseline="middle">plain</text><a href="javascript:alert(5)"><text>link</text></a>' +
      '<foreignObject width="20" height="20"><div xmlns="http://www.w3.org/1999/xhtml"><span class="nodeLabel">label<img src="x" onerror="alert(6)"></span></div></foreignObject>' +
      '<animate attributeName="x" onbegin="alert(7)"></animate></g></svg>';
    const host = document.createElement("div");
    host.innerHTML = cleanMermaidSvg(svg);
    const elements = Array.from(host.querySelectorAll("*"));
    expect(elements.flatMap((element) => element.getAttributeNames().filter((name) => name.toLowerCase().startsWith("on")))).toEqual([]);
    expect(host.querySelectorAll("script")).toHaveLength(0);
    expect(host.querySelector("a")?.getAttribute("href") ?? null).toBeNull();
    expect(host.querySelector("style")?.textContent).toBe("#d .node{fill:red}");
    expect(host.querySelector("rect")?.getAttribute("width")).toBe("10");
    expect(host.querySelector("text")?.getAttribute("dominant-baseline")).toBe("middle");
    expect(host.querySelector("foreignObject .nodeLabel")?.textContent).toBe("label");
  });
});

describe("renderMermaidDiagram with hostile input", () => {
  it("hands the library neutralised text and the page a cleaned drawing", async () => {
    mermaid.render.mockImplementationOnce(async (id: string, _text: string) => ({ svg: `<svg id="${id}"><g onclick="alert(1)"><text>t</text></g></svg>` }));
    const svg = await renderMermaidDiagram('graph TD; A["<img src=x onerror=alert(1)>"]');
    expect(mermaid.render.mock.calls.at(-1)?.[1]).toBe(`graph TD; A["${MERMAID_NEUTRAL_LESS_THAN}img src=x onerror=alert(1)>"]`);
    expect(svg).toMatch(/^<svg id="brackwen-mermaid-\d+"><g><text>t<\/text><\/g><\/svg>$/);
  });
});
