// Markdown outlines of mind maps: the map written as a heading and a nested
// list, and a Markdown text read back into a map.
import { mindMapDocumentFromData, newMindMapNodeId, normalizeTopic, type MindMapDocument, type MindMapNode } from "../../../workbench/documents/model/mindmap/document";

const ESCAPED = /[`*_{}[\]()#+\-.!]/g;

/** A topic as one Markdown line: collapsed, backslashes doubled, Markdown's special characters escaped. */
export function escapeOutlineTopic(topic: string): string {
  return normalizeTopic(topic).replace(/\\/g, "\\\\").replace(ESCAPED, (character) => `\\${character}`);
}

/** "# " and the root, then two blanks per depth level, "- " and the topic, depth first; a final line break. */
export function mindMapDocumentToMarkdown(document: MindMapDocument): string {
  const root = document.data.nodeData;
  const lines = [`# ${escapeOutlineTopic(root.topic)}`];
  const stack: { node: MindMapNode; depth: number }[] = (root.children ?? []).map((node) => ({ node, depth: 0 })).reverse();
  while (stack.length > 0) {
    const { node, depth } = stack.pop()!;
    lines.push(`${"  ".repeat(depth)}- ${escapeOutlineTopic(node.topic)}`);
    const children = node.children ?? [];
    for (let index = children.length - 1; index >= 0; index -= 1) stack.push({ node: children[index], depth: depth + 1 });
  }
  return `${lines.join("\n")}\n`;
}

// Escaped characters are parked in the private-use area while the Markdown
// markup around them is stripped, then put back as plain characters.
const PARK_BASE = 0xe000;
const ESCAPE = /\\([!-/:-@[-`{-~])/g;
const PARKED = /[\ue000-\ue07f]/g;

/** Markdown markup stripped from a line's text: task box, images, links, emphasis, code marks, HTML tags and escapes. */
export function outlineTopicText(text: string): string {
  let topic = text.trim().replace(ESCAPE, (_, character: string) => String.fromCharCode(PARK_BASE + character.charCodeAt(0)));
  topic = topic
    .replace(/^\[[ xX]\]\s+/, "")
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/[`*_~]/g, "")
    .replace(/<\/?[A-Za-z][^>]*>/g, "");
  topic = topic.replace(PARKED, (character) => String.fromCharCode(character.charCodeAt(0) - PARK_BASE));
  return normalizeTopic(topic);
}

const HEADING = /^(#{1,6})\s+(.*)$/;
const LIST_ITEM = /^( *)(?:[-+*]|\d+[.)])\s+(.*)$/;

/** A Markdown outline as a map: headings and list items nest by level and indentation, under the first level-1 heading or the default root. */
export function markdownToMindMapDocument(text: string, defaultRootTopic: string): MindMapDocument {
  let root: MindMapNode | null = null;
  let rootFromHeading = false;
  let headingDepth = 0;
  // open[d] is the most recent node of depth d; the root is depth 0.
  const open: MindMapNode[] = [];

  const ensureRoot = (): MindMapNode => {
    if (!root) {
      root = { id: newMindMapNodeId(), topic: normalizeTopic(defaultRootTopic), expanded: true };
      open.push(root);
    }
    return root;
  };
  const add = (depth: number, topic: string): number => {
    ensureRoot();
    const at = Math.min(Math.max(depth, 1), open.length);
    const node: MindMapNode = { id: newMindMapNodeId(), topic, expanded: true };
    const parent = open[at - 1];
    (parent.children ??= []).push(node);
    open.length = at;
    open.push(node);
    return at;
  };

  for (const raw of text.replace(/\r\n?/g, "\n").split("\n")) {
    const line = raw.replace(/\t/g, "  ");
    if (line.trim() === "") continue;
    const heading = HEADING.exec(line);
    if (heading) {
      const level = heading[1].length;
      const topic = outlineTopicText(heading[2]);
      if (level === 1 && !root) {
        root = { id: newMindMapNodeId(), topic, expanded: true };
        open.push(root);
        rootFromHeading = true;
        continue;
      }
      headingDepth = add(Math.max(rootFromHeading ? level - 1 : level, 1), topic);
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      add(headingDepth + 1 + Math.floor(item[1].length / 2), outlineTopicText(item[2]));
      continue;
    }
    if (!root) {
      root = { id: newMindMapNodeId(), topic: outlineTopicText(line), expanded: true };
      open.push(root);
      continue;
    }
    add(headingDepth + 1, outlineTopicText(line));
  }
  return mindMapDocumentFromData({ nodeData: ensureRoot(), direction: 2 });
}

/** True for names ending in ".md" or ".markdown", any case. */
export function isMarkdownFileName(name: string): boolean {
  return /\.(md|markdown)$/i.test(name);
}

/** The proposed outline path: a final ".mind.json" replaced by ".md". */
export function proposedMarkdownPath(tabPath: string): string {
  return /\.mind\.json$/i.test(tabPath) ? tabPath.replace(/\.mind\.json$/i, ".md") : `${tabPath}.md`;
}

/** A chosen outline name with ".md" appended unless it already ends in ".md" or ".markdown". */
export function markdownSavePath(chosen: string): string {
  return isMarkdownFileName(chosen) ? chosen : `${chosen}.md`;
}

/** The proposed image path: ".mind.json" replaced by ".png", else the extension replaced, else ".png" appended. */
export function proposedPngPath(tabPath: string): string {
  if (/\.mind\.json$/i.test(tabPath)) return tabPath.replace(/\.mind\.json$/i, ".png");
  const slash = Math.max(tabPath.lastIndexOf("/"), tabPath.lastIndexOf("\\"));
  const dot = tabPath.lastIndexOf(".");
  return dot > slash + 1 ? `${tabPath.slice(0, dot)}.png` : `${tabPath}.png`;
}

/** A chosen image name with ".png" appended unless it ends so (any case). */
export function pngSavePath(chosen: string): string {
  return /\.png$/i.test(chosen) ? chosen : `${chosen}.png`;
}
