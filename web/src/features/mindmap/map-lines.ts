// Hierarchy lines of the drawn map, one path per child. The drawing component
// merges neighbouring lines of one colour into a single path, so after each
// layout the sub-lines are drawn again per child (with the component's own
// line generator) and every line gets its stored style, a wide invisible hit
// path and, when selected, a highlight path.
import type MindElixir from "mind-elixir";
import { resolveBranchLineStyle, type BranchLineStyle } from "./model/line-styles";

const SVG = "http://www.w3.org/2000/svg";
export const LINE_HIT_CLASS = "brackwen-line-hit";
export const LINE_HIGHLIGHT_CLASS = "brackwen-line-highlight";

type TopicElement = HTMLElement & { nodeObj?: { id: string; branchColor?: string } };
type Direction = "lhs" | "rhs" | "down";

function directionOf(main: Element): Direction {
  const classes = main.classList;
  return classes.contains("down") ? "down" : classes.contains("lhs") ? "lhs" : "rhs";
}

function topicOf(parent: Element | null): TopicElement | null {
  return (parent?.firstElementChild as TopicElement | null) ?? null;
}

type Line = { id: string; path: SVGPathElement };

function newPath(d: string, stroke: string, width: string): SVGPathElement {
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("d", d);
  path.setAttribute("stroke", stroke);
  path.setAttribute("fill", "none");
  path.setAttribute("stroke-width", width);
  return path;
}

/** Draws one sub-line per visible child under a wrapper, depth first, as the component lays them out. */
function drawSubLines(mind: MindElixir, wrapper: Element, colour: string, direction: Direction, isFirst: boolean, out: Line[], svg: SVGElement): void {
  const parent = wrapper.firstElementChild as HTMLElement | null;
  const children = wrapper.children[1]?.children;
  if (!parent || !children) return;
  for (const child of Array.from(children)) {
    const childParent = child.firstElementChild as HTMLElement | null;
    const topic = topicOf(childParent);
    if (!childParent || !topic?.nodeObj) continue;
    const lineColour = topic.nodeObj.branchColor || colour;
    const d = mind.generateSubBranch({
      pT: parent.offsetTop,
      pL: parent.offsetLeft,
      pW: parent.offsetWidth,
      pH: parent.offsetHeight,
      cT: childParent.offsetTop,
      cL: childParent.offsetLeft,
      cW: childParent.offsetWidth,
      cH: childParent.offsetHeight,
      direction,
      isFirst,
    });
    const path = newPath(d, lineColour, "2");
    svg.appendChild(path);
    out.push({ id: topic.nodeObj.id, path });
    const expander = childParent.children[1] as (HTMLElement & { expanded?: boolean }) | undefined;
    if (expander?.expanded) drawSubLines(mind, child, lineColour, direction, false, out, svg);
  }
}

/** Every hierarchy line of the map with the id of the child it leads to. */
function collectLines(mind: MindElixir): Line[] {
  const lines: Line[] = [];
  // Hit and highlight paths of an earlier pass go; the main lines stay as drawn.
  for (const old of mind.lines.querySelectorAll(`.${LINE_HIT_CLASS}, .${LINE_HIGHLIGHT_CLASS}`)) old.remove();
  const mainWrappers = Array.from(mind.map.querySelectorAll(".me-main > .me-wrapper"));
  const mainPaths = Array.from(mind.lines.querySelectorAll("path"));
  mainWrappers.forEach((wrapper, index) => {
    const topic = wrapper.querySelector<TopicElement>(".me-tpc");
    const path = mainPaths[index];
    if (topic?.nodeObj && path) lines.push({ id: topic.nodeObj.id, path });
    const svg = wrapper.lastElementChild;
    if (!(svg instanceof SVGElement) || !svg.classList.contains("subLines") || !topic) return;
    svg.replaceChildren();
    const colour = path?.getAttribute("stroke") ?? "#666";
    drawSubLines(mind, wrapper, colour, directionOf(wrapper.parentElement!), true, lines, svg);
  });
  return lines;
}

function applyStyle(path: SVGPathElement, style: BranchLineStyle): void {
  path.setAttribute("stroke", style.stroke);
  path.setAttribute("stroke-width", String(style.strokeWidth));
  if (style.strokeDasharray === "none") path.removeAttribute("stroke-dasharray");
  else path.setAttribute("stroke-dasharray", style.strokeDasharray);
}

/** A line's style as drawn now, for the line panel. */
export function drawnLineStyle(mind: MindElixir, meta: unknown, nodeId: string): BranchLineStyle {
  const path = mind.map.querySelector<SVGPathElement>(`path[data-brackwen-line="${CSS.escape(nodeId)}"]`);
  return resolveBranchLineStyle(meta, nodeId, {
    stroke: path?.dataset.drawnStroke ?? null,
    strokeWidth: path?.dataset.drawnWidth ?? null,
    strokeDasharray: path?.dataset.drawnDash ?? null,
  });
}

/** Styles, hit paths and the highlight for every hierarchy line; a click on a hit path reports the child's id. */
export function decorateHierarchyLines(mind: MindElixir, selectedId: string | null, highlight: string, onSelect: (nodeId: string) => void): void {
  for (const line of collectLines(mind)) {
    const { path, id } = line;
    // The component's own attributes, kept from the first pass over this path.
    if (path.dataset.brackwenLine === undefined) {
      path.dataset.drawnStroke = path.getAttribute("stroke") ?? "";
      path.dataset.drawnWidth = path.getAttribute("stroke-width") ?? "";
      path.dataset.drawnDash = path.getAttribute("stroke-dasharray") ?? "";
    }
    path.dataset.brackwenLine = id;
    const style = resolveBranchLineStyle(mind.meta, id, {
      stroke: path.dataset.drawnStroke,
      strokeWidth: path.dataset.drawnWidth,
      strokeDasharray: path.dataset.drawnDash,
    });
    applyStyle(path, style);
    const d = path.getAttribute("d") ?? "";
    if (id === selectedId) {
      const glow = newPath(d, highlight, String(style.strokeWidth + 4));
      glow.setAttribute("class", LINE_HIGHLIGHT_CLASS);
      glow.setAttribute("stroke-opacity", "0.35");
      glow.style.pointerEvents = "none";
      path.before(glow);
    }
    const hit = newPath(d, "transparent", String(Math.max(14, style.strokeWidth + 10)));
    hit.setAttribute("class", LINE_HIT_CLASS);
    hit.dataset.brackwenHit = id;
    hit.style.pointerEvents = "stroke";
    hit.style.cursor = "pointer";
    hit.addEventListener("click", (event) => {
      if (event.button !== 0) return;
      event.stopPropagation();
      onSelect(id);
    });
    path.after(hit);
  }
}
