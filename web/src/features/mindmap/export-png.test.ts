import { describe, expect, it } from "vitest";
import { NO_IMAGE_DATA, renderMindMapPng } from "./export-png";
import { LINE_HIGHLIGHT_CLASS, LINE_HIT_CLASS } from "./map-lines";

function mapElement(): HTMLElement {
  const element = document.createElement("div");
  element.innerHTML = `<svg><path class="${LINE_HIT_CLASS}"></path><path class="${LINE_HIGHLIGHT_CLASS}" style="display: inline"></path><path class="plain"></path></svg><div class="me-tpc selected">Root</div>`;
  return element;
}

/** What the renderer saw: hidden paths and selection marks at the time it ran. */
function watching(result: () => Promise<string>) {
  const seen: { hidden: number; selected: number }[] = [];
  const render = async (element: HTMLElement) => {
    const paths = Array.from(element.querySelectorAll<SVGElement>("path"));
    seen.push({ hidden: paths.filter((path) => path.style.display === "none").length, selected: element.querySelectorAll(".selected").length });
    return result();
  };
  return { seen, render };
}

describe("renderMindMapPng", () => {
  const outcomes: [string, () => Promise<string>, string | null][] = [
    ["PNG data", async () => "data:image/png;base64,iVBORw0KGgo=", null],
    ["no data", async () => "data:image/png;base64,", NO_IMAGE_DATA],
    ["another image type", async () => "data:image/svg+xml;base64,PHN2Zz4=", NO_IMAGE_DATA],
    ["a failing renderer", () => Promise.reject(new Error("canvas tainted")), "canvas tainted"],
  ];
  it.each(outcomes)("with %s hides hit and selection paths while rendering and restores them", async (_name, result, error) => {
    const element = mapElement();
    const { seen, render } = watching(result);
    const outcome = renderMindMapPng(element, render);
    if (error === null) await expect(outcome).resolves.toBe("iVBORw0KGgo=");
    else await expect(outcome).rejects.toThrow(error);
    expect(seen).toEqual([{ hidden: 2, selected: 0 }]);
    const [hit, highlight, plain] = Array.from(element.querySelectorAll<SVGElement>("path"));
    expect([hit.style.display, highlight.style.display, plain.style.display]).toEqual(["", "inline", ""]);
    expect(element.querySelectorAll(".selected")).toHaveLength(1);
  });
});
