import { describe, expect, it } from "vitest";
import { createInertDocument, inertElementFactory } from "./render";
import { docxInternalAnchor, safeDocxResourceUrl, sanitizeDocxCssText, sanitizeRenderedDocx } from "./sanitize";
import { docxPreviewClassName, normalizeDocxZoom, resolveDocxWheelZoom } from "./zoom";

const EMPTY = 'url("data:,")';

describe("sanitizeDocxCssText", () => {
  it.each([
    { name: "a remote url", css: "a{background:url(http://x/a.png)}", out: `a{background:${EMPTY}}` },
    { name: "a quoted remote url", css: "a{background:url( 'https://x/a.png' )}", out: `a{background:${EMPTY}}` },
    { name: "upper case", css: "a{background:URL(http://x)}", out: `a{background:${EMPTY}}` },
    { name: "blanks before the parenthesis", css: "a{b:url \n (http://x)}", out: `a{b:${EMPTY}}` },
    { name: "a comment before the parenthesis", css: "a{b:url/* c */(http://x)}", out: `a{b:${EMPTY}}` },
    { name: "an escaped keyword", css: "a{b:\\75 rl(http://x)}", out: `a{b:${EMPTY}}` },
    { name: "a url with a parenthesis in quotes", css: 'a{b:url("http://x/)")}', out: `a{b:${EMPTY}}` },
    { name: "an unterminated url", css: "a{b:url(http://x", out: `a{b:${EMPTY}` },
    { name: "data url kept", css: "a{b:url(data:image/png;base64,AAAA)}", out: "a{b:url(data:image/png;base64,AAAA)}" },
    { name: "quoted blob url kept", css: 'a{b:url( "blob:abc" )}', out: 'a{b:url( "blob:abc" )}' },
    { name: "fragment kept", css: "a{fill:url(#grad)}", out: "a{fill:url(#grad)}" },
    { name: "empty url replaced", css: "a{b:url()}", out: `a{b:${EMPTY}}` },
    { name: "a word ending in url", css: "a{b:myurl(http://x)}", out: "a{b:myurl(http://x)}" },
    { name: "a word starting with url-", css: "a{b:url-x(http://x)}", out: "a{b:url-x(http://x)}" },
    { name: "url inside a string", css: 'a{content:"url(http://x)"}', out: 'a{content:"url(http://x)"}' },
    { name: "a string with an escaped quote", css: 'a{content:"\\" url(http://x)"}', out: 'a{content:"\\" url(http://x)"}' },
    { name: "url inside a comment", css: "/* url(http://x) */a{}", out: "/* url(http://x) */a{}" },
    { name: "an import", css: '@import url("http://x/a.css");a{color:red}', out: "a{color:red}" },
    { name: "an import in upper case", css: "@IMPORT 'http://x/a.css';a{}", out: "a{}" },
    { name: "an import with ; in quotes and parentheses", css: '@import url("a;b") screen and (x;y);a{}', out: "a{}" },
    { name: "an import to the end", css: "a{}@import 'http://x/a.css'", out: "a{}" },
    { name: "a longer at-word", css: "@imports x;", out: "@imports x;" },
    { name: "a font name that breaks out", css: "a{font-family:'x'); @import url(http://x/a.css);", out: "a{font-family:'x'); " },
    {
      name: "image-set strings",
      css: 'a{b:image-set("https://x/a.png" 1x, "data:image/png;base64,AA" 2x)}',
      out: 'a{b:image-set("data:," 1x, "data:image/png;base64,AA" 2x)}',
    },
    { name: "-webkit-image-set with a url", css: "a{b:-WEBKIT-IMAGE-SET('http://x' 1x, url(http://y) 2x)}", out: `a{b:-WEBKIT-IMAGE-SET("data:," 1x, ${EMPTY} 2x)}` },
    { name: "image-set after a comment", css: "a{b:image-set/**/('//x' 1x)}", out: 'a{b:image-set/**/("data:," 1x)}' },
    { name: "strings after image-set closes", css: 'a{b:image-set("#a" 1x);content:"http://x"}', out: 'a{b:image-set("#a" 1x);content:"http://x"}' },
    { name: "a nested function inside image-set", css: 'a{b:image-set("#a" type("image/png"))}', out: 'a{b:image-set("#a" type("image/png"))}' },
    { name: "my-image-set is another function", css: 'a{b:my-image-set("http://x")}', out: 'a{b:my-image-set("http://x")}' },
  ])("$name", ({ css, out }) => {
    expect(sanitizeDocxCssText(css)).toBe(out);
  });
});

describe("safeDocxResourceUrl", () => {
  it.each([
    [" #a ", "#a"],
    ["DATA:,x", "DATA:,x"],
    ["blob:x", "blob:x"],
    ["", null],
    ["   ", null],
    ["javascript:alert(1)", null],
    ["http://x", null],
    ["//x", null],
    ["a.png", null],
  ])("%j gives %j", (value, safe) => {
    expect(safeDocxResourceUrl(value)).toBe(safe);
  });
});

describe("sanitizeRenderedDocx", () => {
  const dangerous = ["applet", "base", "button", "embed", "form", "iframe", "input", "link", "meta", "object", "script", "select", "template", "textarea"];
  const fragment = () => {
    const root = document.createElement("div");
    root.innerHTML = [
      ...dangerous.map((name) => `<${name} data-dangerous="${name}"></${name}>`),
      '<svg><foreignObject><p>x</p></foreignObject><script>1</script>',
      '<a xlink:href="http://x/a" id="svg-link"><rect fill="url(http://x/f)" stroke="url(#ok)" mask="url (http://x)" filter="none"/></a>',
      '<image href="https://x/i.png" xlink:href="data:image/png;base64,AA"/></svg>',
      '<p onclick="x()" ONMOUSEOVER="y()" style="background:url(http://x/b.png);color:red" download ping="http://x" target="_blank" srcdoc="<b>" srcset="a 1x" xml:base="http://x">text</p>',
      '<img src=" data:image/png;base64,AA " longdesc="http://x" usemap="#m">',
      '<img src="http://x/track.png" background="http://x/bg.png" cite="#c">',
      '<a href="#bookmark" id="internal" target="_self">in</a>',
      '<a href="javascript:alert(1)" id="script-link">js</a>',
      '<a href="https://x/" id="external" target="_blank">out</a>',
      "<style>@import url(http://x/a.css); p{background:url(http://x/c.png)}</style>",
    ].join("");
    return root;
  };

  it("removes the fifteen dangerous elements, SVG ones included", () => {
    const root = fragment();
    sanitizeRenderedDocx(root);
    expect(root.querySelectorAll("[data-dangerous]")).toHaveLength(0);
    expect(root.getElementsByTagName("foreignObject")).toHaveLength(0);
    expect(root.getElementsByTagName("script")).toHaveLength(0);
    expect(root.querySelector("svg rect")).not.toBeNull();
  });

  it("drops event and blocked attributes and rewrites styles", () => {
    const root = fragment();
    sanitizeRenderedDocx(root);
    const paragraph = root.querySelector("p")!;
    expect(paragraph.getAttributeNames().sort()).toEqual(["style"]);
    expect(paragraph.getAttribute("style")).toBe(`background:${EMPTY};color:red`);
  });

  it("keeps only safe addresses, by name and by local name", () => {
    const root = fragment();
    sanitizeRenderedDocx(root);
    const [safe, remote] = Array.from(root.querySelectorAll("img"));
    expect([safe.getAttribute("src"), safe.getAttribute("longdesc"), safe.getAttribute("usemap")]).toEqual(["data:image/png;base64,AA", null, "#m"]);
    expect([remote.getAttribute("src"), remote.getAttribute("background"), remote.getAttribute("cite")]).toEqual([null, null, "#c"]);
    const svgLink = root.querySelector("#svg-link")!;
    expect(svgLink.getAttributeNames().sort()).toEqual(["class", "id"]);
    expect(svgLink.getAttribute("class")).toBe("office-preview-link");
    const image = root.querySelector("image")!;
    expect(image.getAttribute("href")).toBeNull();
    expect(image.getAttributeNS("http://www.w3.org/1999/xlink", "href") ?? image.getAttribute("xlink:href")).toBe("data:image/png;base64,AA");
  });

  it("rewrites CSS url references of presentation attributes", () => {
    const root = fragment();
    sanitizeRenderedDocx(root);
    const rect = root.querySelector("rect")!;
    expect([rect.getAttribute("fill"), rect.getAttribute("stroke"), rect.getAttribute("mask"), rect.getAttribute("filter")]).toEqual([
      EMPTY,
      "url(#ok)",
      EMPTY,
      "none",
    ]);
  });

  it("rewrites style elements", () => {
    const root = fragment();
    sanitizeRenderedDocx(root);
    expect(root.querySelector("style")!.textContent).toBe(` p{background:${EMPTY}}`);
  });

  it("marks every link that does not lead inside the document", () => {
    const root = fragment();
    sanitizeRenderedDocx(root);
    const link = (id: string) => root.querySelector(`#${id}`)!;
    expect(link("internal").className).toBe("");
    expect(link("internal").getAttribute("href")).toBe("#bookmark");
    expect(link("internal").hasAttribute("target")).toBe(false);
    for (const id of ["script-link", "external"]) {
      expect(link(id).classList.contains("office-preview-link")).toBe(true);
      expect(link(id).hasAttribute("href")).toBe(false);
      expect(link(id).hasAttribute("target")).toBe(false);
    }
  });

  it("sanitises a style element given as the root", () => {
    const style = document.createElement("style");
    style.setAttribute("onload", "x()");
    style.textContent = "@import 'http://x';a{}";
    sanitizeRenderedDocx(style);
    expect([style.hasAttribute("onload"), style.textContent]).toEqual([false, "a{}"]);
  });
});

describe("the inert element factory", () => {
  it("creates nodes in the inert document, so a remote picture does not load before sanitising", () => {
    const inert = createInertDocument();
    const h = inertElementFactory(inert);
    const node = h({ tagName: "p", className: "c", style: { color: "red" }, id: "x", children: ["t", { tagName: "img", src: "http://x/a.png" }] }) as HTMLElement;
    expect(node.ownerDocument).toBe(inert);
    expect(inert.defaultView).toBeNull();
    expect([node.className, node.style.color, node.id, node.textContent]).toEqual(["c", "red", "x", "t"]);
    expect(node.querySelector("img")!.ownerDocument).toBe(inert);
  });
});

describe("docxPreviewClassName", () => {
  it.each([
    ["a/é", "brackwen-docx-instance-a_2f__e9_"],
    ["", "brackwen-docx-instance-default"],
    [":r1:", "brackwen-docx-instance-_3a_r1_3a_"],
    ["A-z_9", "brackwen-docx-instance-A-z_9"],
    ["😀", "brackwen-docx-instance-_1f600_"],
  ])("%j gives %j", (id, name) => {
    expect(docxPreviewClassName(id)).toBe(name);
  });
});

describe("docxInternalAnchor", () => {
  it.each([
    ["#bookmark", "bookmark"],
    ["#a%20b", "a b"],
    ["#%E0%A4%A", "%E0%A4%A"],
    ["#", null],
    ["", null],
    ["bookmark", null],
    ["http://x/#a", null],
    [null, null],
  ])("%j gives %j", (href, anchor) => {
    expect(docxInternalAnchor(href)).toBe(anchor);
  });
});

describe("Word zoom", () => {
  it.each([
    { name: "Ctrl+wheel up at 250 stays 250", zoom: 250, wheel: { ctrlKey: true, deltaX: 0, deltaY: -100 }, out: { consume: true, zoom: 250 } },
    { name: "Ctrl+wheel up zooms in", zoom: 100, wheel: { ctrlKey: true, deltaX: 0, deltaY: -3 }, out: { consume: true, zoom: 110 } },
    { name: "Ctrl+wheel down at 50 stays 50", zoom: 50, wheel: { ctrlKey: true, deltaX: 0, deltaY: 100 }, out: { consume: true, zoom: 50 } },
    { name: "a horizontal gesture is consumed unchanged", zoom: 120, wheel: { ctrlKey: true, deltaX: 40, deltaY: 10 }, out: { consume: true, zoom: 120 } },
    { name: "no vertical movement", zoom: 120, wheel: { ctrlKey: true, deltaX: 0, deltaY: 0 }, out: { consume: true, zoom: 120 } },
    { name: "without Ctrl the wheel scrolls", zoom: 120, wheel: { ctrlKey: false, deltaX: 0, deltaY: -100 }, out: { consume: false, zoom: 120 } },
  ])("$name", ({ zoom, wheel, out }) => {
    expect(resolveDocxWheelZoom(zoom, wheel)).toEqual(out);
  });

  it.each([
    ["abc", 100],
    [Number.NaN, 100],
    [undefined, 100],
    [null, 100],
    ["", 100],
    [249.6, 250],
    [1000, 250],
    [10, 50],
    ["130", 130],
  ])("normalizeDocxZoom(%j) is %j", (value, zoom) => {
    expect(normalizeDocxZoom(value)).toBe(zoom);
  });
});
