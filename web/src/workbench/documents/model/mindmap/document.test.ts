import { describe, expect, it, vi } from "vitest";
import {
  createMindMapDocument,
  isMindMapDocumentContent,
  MIND_MAP_DOCUMENT_FORMAT,
  newMindMapNodeId,
  normalizeMindMapData,
  parseMindMapDocumentContent,
  serializeMindMapDocument,
  type MindMapParseError,
} from "./document";

const doc = (data: unknown, extra: Record<string, unknown> = {}) => JSON.stringify({ format: MIND_MAP_DOCUMENT_FORMAT, version: 1, data, ...extra });
const root = (fields: Record<string, unknown> = {}) => ({ nodeData: { id: "root", topic: "Root", ...fields } });

describe("parseMindMapDocumentContent", () => {
  const errors: [string, string, MindMapParseError][] = [
    ["blank text", "  \n\t", "empty"],
    ["broken JSON", "{ \"format\": ", "invalidJson"],
    ["an array", "[]", "invalidFormat"],
    ["another program's format", JSON.stringify({ format: "other-mindmap", version: 1, data: root() }), "invalidFormat"],
    ["data that is not an object", JSON.stringify({ format: MIND_MAP_DOCUMENT_FORMAT, version: 1, data: [] }), "invalidFormat"],
    ["version 2", doc(root(), { version: 2 }), "unsupportedVersion"],
    ["a version given as text", doc(root(), { version: "1" }), "unsupportedVersion"],
    ["no root", doc({}), "invalidRoot"],
    ["a root with an empty id", doc({ nodeData: { id: "", topic: "x" } }), "invalidRoot"],
    ["a root without a topic", doc({ nodeData: { id: "a" } }), "invalidRoot"],
  ];
  it.each(errors)("%s gives %s", (_name, text, error) => {
    expect(parseMindMapDocumentContent(text)).toEqual({ ok: false, error });
  });

  const normalised: [string, unknown, unknown][] = [
    [
      "a child without id is dropped, the rest stays",
      root({ children: [{ topic: "no id" }, { id: "b", topic: "kept" }, "text", { id: "c", topic: 5 }] }),
      { nodeData: { id: "root", topic: "Root", children: [{ id: "b", topic: "kept" }] } },
    ],
    [
      "topics collapse white space and empty ones read Untitled",
      root({ topic: "  a \n\t b ", children: [{ id: "c", topic: "   " }] }),
      { nodeData: { id: "root", topic: "a b", children: [{ id: "c", topic: "Untitled" }] } },
    ],
    ["empty children are omitted", root({ children: [] }), { nodeData: { id: "root", topic: "Root" } }],
    [
      "style keeps string entries only",
      root({ style: { color: "red", fontSize: 12, background: null } }),
      { nodeData: { id: "root", topic: "Root", style: { color: "red" } } },
    ],
    [
      "unknown and mistyped fields are dropped",
      root({ dangerouslySetInnerHTML: "<b>x</b>", expanded: "yes", direction: 4, note: "n", hyperLink: "https://a.test", icons: ["i", 2] }),
      { nodeData: { id: "root", topic: "Root", note: "n", hyperLink: "https://a.test", icons: ["i"] } },
    ],
    [
      "tags keep strings and text objects",
      root({ tags: ["a", { text: "b", style: { color: "red", x: 1 }, className: "c" }, { style: {} }, 3] }),
      { nodeData: { id: "root", topic: "Root", tags: ["a", { text: "b", style: { color: "red" }, className: "c" }] } },
    ],
    [
      "an image needs a url and finite sizes",
      root({ image: { url: "u.png", width: 10, height: 20, fit: "stretch" } }),
      { nodeData: { id: "root", topic: "Root", image: { url: "u.png", width: 10, height: 20 } } },
    ],
    [
      "map fields keep their types; the theme goes",
      { ...root(), direction: 1, compact: true, theme: { name: "x" }, arrows: [{ id: "a", from: "root", to: "root" }, 7], summaries: "no" },
      { nodeData: { id: "root", topic: "Root" }, direction: 1, compact: true, arrows: [{ id: "a", from: "root", to: "root" }] },
    ],
  ];
  it.each(normalised)("%s", (_name, data, expected) => {
    const result = parseMindMapDocumentContent(doc(data));
    expect(result.ok && result.document.data).toEqual(expected);
  });

  it("keeps no remote address in images, node styles, tag styles or arrow styles", () => {
    const png = "data:image/png;base64,iVBORw0KGgo=";
    const image = (url: string) => ({ url, width: 10, height: 10 });
    const data = root({
      image: image("https://evil.test/x.png"),
      style: {
        color: "#112233",
        background: "url(https://evil.test/a.png)",
        backgroundImage: "url( 'http://evil.test/b.png' )",
        border: "1px solid u\\72l(//evil.test/c.png)",
        cursor: "image-set(\"https://evil.test/d.png\" 1x), auto",
        listStyle: "URL(https://evil.test/e.png) inside",
        maskImage: `url("${png}")`,
        fontWeight: "bold",
      },
      tags: [{ text: "t", style: { backgroundImage: "url(ftp://evil.test/f.png)", color: "red" } }],
      children: [
        { id: "a", topic: "data image", image: image(png) },
        { id: "b", topic: "app image", image: image("assets/pic.png") },
        { id: "c", topic: "scheme-relative", image: image("//evil.test/g.png") },
        { id: "d", topic: "backslashes", image: image("\\\\evil.test\\h.png") },
        { id: "e", topic: "file", image: image("file:///etc/passwd") },
        { id: "f", topic: "script", image: image("javascript:alert(1)") },
      ],
    });
    const result = parseMindMapDocumentContent(
      doc({ ...data, arrows: [{ id: "l", style: { stroke: "url(https://evil.test/p.svg#g)", strokeWidth: 2, labelColor: "#fff" } }] }),
    );
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(JSON.stringify(result.document)).not.toMatch(/evil\.test|passwd|javascript/);
    const { nodeData, arrows } = result.document.data;
    expect(nodeData.image).toBeUndefined();
    expect(nodeData.style).toEqual({ color: "#112233", maskImage: `url("${png}")`, fontWeight: "bold" });
    expect(nodeData.tags).toEqual([{ text: "t", style: { color: "red" } }]);
    expect(nodeData.children?.map((child) => [child.id, child.image?.url])).toEqual([
      ["a", png],
      ["b", "assets/pic.png"],
      ["c", undefined],
      ["d", undefined],
      ["e", undefined],
      ["f", undefined],
    ]);
    expect(arrows).toEqual([{ id: "l", style: { strokeWidth: 2, labelColor: "#fff" } }]);
  });

  it("drops numbers that are not finite from copied JSON", () => {
    // JSON text cannot hold them; they come from the data the drawing component hands back.
    const data = {
      ...root({ metadata: { keep: 1, lost: Infinity, list: [1, NaN, 2] } }),
      direction: NaN,
      arrows: [{ id: "a", delta1: { x: -Infinity, y: 3 } }],
      meta: { zoom: Infinity, name: "m" },
    };
    expect(normalizeMindMapData(data)).toEqual({
      nodeData: { id: "root", topic: "Root", metadata: { keep: 1, list: [1, 2] } },
      arrows: [{ id: "a", delta1: { y: 3 } }],
      meta: { name: "m" },
    });
  });

  it("serialises with two-blank indentation and a final line break", () => {
    const text = serializeMindMapDocument(createMindMapDocument("a.mind.json"));
    expect(text.endsWith("}\n")).toBe(true);
    expect(text.split("\n")[1]).toBe(`  "format": "${MIND_MAP_DOCUMENT_FORMAT}",`);
  });
});

describe("isMindMapDocumentContent", () => {
  it.each([
    ["a tagged object of any version", doc(root(), { version: 9 }), true],
    ["blank text", " ", false],
    ["another format", JSON.stringify({ format: "x" }), false],
    ["not JSON", "{", false],
    ["an array", "[]", false],
    ["the tag spelt with escapes", ' \n{"format": "\\u0062rackwen\\u002dmindmap", "version": 1}', true],
    ["the tag in a string of another object", JSON.stringify({ format: "x", note: MIND_MAP_DOCUMENT_FORMAT }), false],
  ])("%s → %s", (_name, text, expected) => {
    expect(isMindMapDocumentContent(text)).toBe(expected);
  });

  it("does not parse JSON that cannot carry the tag", () => {
    const parse = vi.spyOn(JSON, "parse");
    try {
      expect(isMindMapDocumentContent(JSON.stringify({ rows: Array.from({ length: 1000 }, (_, n) => ({ n })) }))).toBe(false);
      expect(isMindMapDocumentContent(`[${JSON.stringify({ format: MIND_MAP_DOCUMENT_FORMAT })}]`)).toBe(false);
      expect(parse).not.toHaveBeenCalled();
    } finally {
      parse.mockRestore();
    }
  });
});

describe("createMindMapDocument", () => {
  it.each([
    ["Plan.MIND.JSON", "Plan"],
    ["  Ideas .mind.json", "Ideas"],
    [".mind.json", "Mind Map"],
    ["notes.json", "notes.json"],
  ])("%s → root %s", (name, topic) => {
    const document = createMindMapDocument(name);
    expect(document.data.nodeData).toMatchObject({ topic, expanded: true });
    expect(document.data.direction).toBe(2);
    expect(parseMindMapDocumentContent(serializeMindMapDocument(document)).ok).toBe(true);
  });

  it("names nodes with a UUID, else with the time and eight base-36 characters", () => {
    expect(newMindMapNodeId()).toMatch(/^[0-9a-f-]{36}$/);
    const saved = globalThis.crypto.randomUUID;
    try {
      Object.defineProperty(globalThis.crypto, "randomUUID", { value: undefined, configurable: true });
      expect(newMindMapNodeId()).toMatch(/^mind-[0-9a-z]+-[0-9a-z]{8}$/);
    } finally {
      Object.defineProperty(globalThis.crypto, "randomUUID", { value: saved, configurable: true });
    }
  });

  it("keeps a node's link only when it is a web address", () => {
    const links = ["https://example.test/a", "javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", " HTTP://example.test/b"];
    const result = parseMindMapDocumentContent(
      doc({ nodeData: { id: "root", topic: "r", children: links.map((hyperLink, i) => ({ id: `n${i}`, topic: "t", hyperLink })) } }),
    );
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.document.data.nodeData.children?.map((node) => node.hyperLink)).toEqual([
      "https://example.test/a",
      undefined,
      undefined,
      undefined,
      " HTTP://example.test/b",
    ]);
  });
});
