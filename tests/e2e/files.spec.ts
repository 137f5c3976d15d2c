import { appendFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { expect, hostUrl, test } from "./fixtures";

// The workspace file services through the page's own bridge.
test.describe("workspace file services", () => {
  let root = "";

  test.beforeEach(async ({ page }) => {
    root = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-files-"));
    await page.goto(hostUrl());
    await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");
  });

  test.afterEach(() => {
    rmSync(root, { recursive: true, force: true });
  });

  const invoke = async (page: import("@playwright/test").Page, cmd: string, args?: unknown) =>
    page.evaluate(
      async ([c, a]) => {
        try {
          return { ok: true, value: (await window.__BRACKWEN__.invoke(c as string, a)) as never };
        } catch (e) {
          return { ok: false, error: e as never };
        }
      },
      [cmd, args] as const,
    );

  const must = async <T = Record<string, unknown>>(page: import("@playwright/test").Page, cmd: string, args?: unknown) => {
    const reply = await invoke(page, cmd, args);
    expect(reply, cmd).toMatchObject({ ok: true });
    return reply.value as T;
  };

  test("create, save in GBK, list, copy, rename, move, search and delete", async ({ page }) => {
    const folder = await must(page, "create_dir", { parent: root, name: "docs" });
    expect(folder).toEqual({ path: `${root}/docs`, name: "docs", kind: "directory", readonly: false, has_children: false });
    const file = await must(page, "create_file", { parent: root, name: "notes.txt" });
    expect(file.kind).toBe("file");

    const saved = await must(page, "save_file", { request: { path: `${root}/notes.txt`, contents: "中文", encoding: "gbk" } });
    expect(saved).toMatchObject({ path: `${root}/notes.txt`, size: 4 });
    expect([...readFileSync(`${root}/notes.txt`)]).toEqual([0xd6, 0xd0, 0xce, 0xc4]);
    const opened = await must(page, "open_file", { path: `${root}/notes.txt` });
    expect(opened).toMatchObject({ contents: "中文", encoding: "gbk", large_file: false, chunk_end: 4 });

    const listed = await must<{ name: string }[]>(page, "list_dir", { path: root });
    expect(listed.map((e) => e.name)).toEqual(["docs", "notes.txt"]);
    const copy = await must(page, "copy_path", { path: `${root}/notes.txt` });
    expect(copy.name).toBe("notes-copy.txt");
    expect(await invoke(page, "copy_path", { path: `${root}/notes.txt` })).toEqual({ ok: false, error: "Target path already exists" });
    const renamed = await must(page, "rename_path", { request: { path: `${root}/notes-copy.txt`, name: "second.txt" } });
    expect(renamed.path).toBe(`${root}/second.txt`);
    const moved = await must(page, "move_path", { request: { path: `${root}/second.txt`, parent: `${root}/docs` } });
    expect(moved.path).toBe(`${root}/docs/second.txt`);

    const hits = await must<{ path: string; line: number; column: number; preview: string }[]>(page, "search_text", {
      root,
      query: "中文",
      caseSensitive: false,
      maxResults: 200,
    });
    expect(hits.map((h) => h.path).sort()).toEqual([`${root}/docs/second.txt`, `${root}/notes.txt`]);
    expect(hits[0]).toMatchObject({ line: 1, column: 1, preview: "中文" });

    expect(await invoke(page, "delete_path", { path: `${root}/docs` })).toEqual({ ok: true, value: null });
    expect((await must<{ name: string }[]>(page, "list_dir", { path: root })).map((e) => e.name)).toEqual(["notes.txt"]);
  });

  // The one check, through a real page and host, that the page keeps a long
  // text and the host names it instead of sending it again (the editor's
  // external-change check reads every open file every few seconds); a few
  // seconds, for a megabyte through the sanitizer build.
  test("a large file's text crosses once, and again only once it changed", async ({ page }) => {
    // Just over the megabyte from which the page keeps a text, with characters of every width.
    const line = "plain words, 中文 three bytes, é two, 😀 four bytes\n";
    const text = line.repeat(Math.ceil((1.1 * (1 << 20)) / Buffer.byteLength(line)));
    const added = "one more line\n";
    const file = `${root}/big.txt`;
    writeFileSync(file, text);
    const fetched: string[] = [];
    page.on("request", (request) => {
      if (request.url().includes("/__ipc/bytes/")) fetched.push(request.url());
    });
    // The expected text crosses to the page once; `added` is appended to it there.
    await page.evaluate((t) => {
      (window as unknown as { expected: string }).expected = t;
    }, text);
    const read = (append: string) =>
      page.evaluate(
        async ([p, a]) => {
          const holder = window as unknown as { expected: string };
          holder.expected += a;
          const opened = (await window.__BRACKWEN__.invoke("open_file", { path: p })) as { contents: string };
          return opened.contents === holder.expected;
        },
        [file, append] as const,
      );

    expect(await read("")).toBe(true);
    const first = fetched.length;
    expect(first).toBeGreaterThan(0);
    // Unchanged: the page already holds the text, nothing is fetched.
    expect(await read("")).toBe(true);
    expect(fetched.length).toBe(first);
    // Changed: the new text crosses.
    appendFileSync(file, added);
    expect(await read(added)).toBe(true);
    expect(fetched.length).toBeGreaterThan(first);
  });

  test("a Markdown picture comes back as the same base64", async ({ page }) => {
    await must(page, "create_file", { parent: root, name: "notes.md" });
    // A 1×1 PNG.
    const png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgZGL+DwABFAEG1rmmRQAAAABJRU5ErkJggg==";
    const stored = await must(page, "save_markdown_image", {
      request: { document_path: `${root}/notes.md`, mime_type: "image/png", data_base64: png },
    });
    expect(stored.relative_path).toBe(`assets/${stored.name}`);
    expect(stored.name).toMatch(/^image-\d+\.png$/);
    const image = await must(page, "open_image_file", { path: stored.path });
    expect(image).toMatchObject({ data_base64: png, mime_type: "image/png", name: stored.name });
  });

  test("the clipboard rows read what the test clipboard holds", async ({ page }) => {
    // 2×1 pixels (255,0,0,255) and (0,0,255,128).
    const png =
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8AAQg0AD3oDfnfpf5cAAAAASUVORK5CYII=";
    expect(await must(page, "test_clipboard_set", { text: "copied", pngBase64: png })).toBe(true);
    expect(await invoke(page, "clipboard_read_text")).toEqual({ ok: true, value: "copied" });
    expect(await invoke(page, "clipboard_read_text_and_images")).toEqual({
      ok: true,
      value: {
        text: "copied",
        images: [{ width: 2, height: 1, name: "clipboard-image-1.png", mimeType: "image/png", rgbaBase64: "/wAA/wAA/4A=" }],
      },
    });
    await must(page, "test_clipboard_set", { textError: "owner gone", imageError: "no pixels" });
    expect(await invoke(page, "clipboard_read_text_and_images")).toEqual({ ok: false, error: "Unable to read clipboard: owner gone" });
    await must(page, "test_clipboard_set", {});
    expect(await invoke(page, "clipboard_read_text_and_images")).toEqual({ ok: true, value: { text: "", images: [] } });
  });
});
