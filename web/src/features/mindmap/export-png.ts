// The drawn map as a PNG image. Hit and selection paths and selection marks
// are hidden while the element is rendered and restored afterwards, also when
// rendering fails.
import { domToPng } from "modern-screenshot";
import { LINE_HIGHLIGHT_CLASS, LINE_HIT_CLASS } from "./map-lines";

export const NO_IMAGE_DATA = "Mind map image rendering returned no data";

type Renderer = (element: HTMLElement) => Promise<string>;

// The map's own background (set on its container), and no pan or zoom transform.
const renderWithScreenshot: Renderer = (element) =>
  domToPng(element, {
    backgroundColor: getComputedStyle(element.closest(".map-container") ?? element).backgroundColor || "#ffffff",
    style: { transform: "none" },
  });

/** Base64 PNG data of the element (without the data URL prefix). */
export async function renderMindMapPng(element: HTMLElement, render: Renderer = renderWithScreenshot): Promise<string> {
  const hidden: { element: HTMLElement | SVGElement; display: string }[] = [];
  for (const node of element.querySelectorAll<HTMLElement | SVGElement>(`.${LINE_HIT_CLASS}, .${LINE_HIGHLIGHT_CLASS}`)) {
    hidden.push({ element: node, display: node.style.display });
    node.style.display = "none";
  }
  const selected = Array.from(element.querySelectorAll(".selected"));
  for (const node of selected) node.classList.remove("selected");
  try {
    const url = await render(element);
    const comma = url.indexOf(",");
    const data = comma >= 0 ? url.slice(comma + 1) : "";
    if (!url.startsWith("data:image/png") || data.length === 0) throw new Error(NO_IMAGE_DATA);
    return data;
  } finally {
    for (const entry of hidden) entry.element.style.display = entry.display;
    for (const node of selected) node.classList.add("selected");
  }
}
