// PDF export: the proposed and chosen file names, one export at a time, and
// the print copy, which is removed whatever happens.
import { afterEach, describe, expect, test, vi } from "vitest";
import {
  exportMarkdownPdf,
  MARKDOWN_PDF_EXPORT_ACTIVE_CLASS,
  MARKDOWN_PDF_EXPORT_BUSY,
  MARKDOWN_PDF_EXPORT_ROOT_CLASS,
  markdownPdfPath,
  proposedMarkdownPdfPath,
} from "./export-pdf";

describe("export file names", () => {
  test.each([
    ["/docs/notes.md", "/docs/notes.pdf"],
    ["/docs/notes.MARKDOWN", "/docs/notes.pdf"],
    ["/docs/README", "/docs/README.pdf"],
    ["/docs.v2/README", "/docs.v2/README.pdf"],
    ["C:\\docs\\a.b.md", "C:\\docs\\a.b.pdf"],
    ["/docs/.hidden", "/docs/.hidden.pdf"],
  ])("proposes %s as %s", (document, proposed) => {
    expect(proposedMarkdownPdfPath(document)).toBe(proposed);
  });

  test.each([
    ["/out/report", "/out/report.pdf"],
    ["/out/report.pdf", "/out/report.pdf"],
    ["/out/report.PDF", "/out/report.PDF"],
    ["/out/report.md", "/out/report.md.pdf"],
  ])("a chosen %s becomes %s", (chosen, path) => {
    expect(markdownPdfPath(chosen)).toBe(path);
  });
});

describe("exporting", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    vi.restoreAllMocks();
  });

  function content(): HTMLElement {
    const element = document.createElement("div");
    element.innerHTML = '<div contenteditable="true"><p>Text</p><ul data-type="taskList"><li><input type="checkbox"></li></ul><p class="ProseMirror-selectednode">x</p></div>';
    (element.querySelector('input[type="checkbox"]') as HTMLInputElement).checked = true;
    document.body.appendChild(element);
    return element;
  }

  test("prints a cleaned copy, removes it, and reveals the file", async () => {
    const source = content();
    const seen: { copy: string; active: boolean }[] = [];
    const invoke = vi.fn(async (name: string) => {
      if (name === "export_webview_pdf") {
        const root = document.querySelector(`.${MARKDOWN_PDF_EXPORT_ROOT_CLASS}`)!;
        seen.push({ copy: root.innerHTML, active: document.body.classList.contains(MARKDOWN_PDF_EXPORT_ACTIVE_CLASS) });
        const box = root.querySelector('input[type="checkbox"]') as HTMLInputElement;
        expect(box.checked && box.disabled).toBe(true);
      }
      return undefined as never;
    });
    const result = await exportMarkdownPdf(source, "/out/a.pdf", { invoke });
    expect(result).toEqual({ path: "/out/a.pdf", revealError: null });
    expect(invoke.mock.calls).toEqual([
      ["export_webview_pdf", { request: { path: "/out/a.pdf" } }],
      ["reveal_path_in_file_explorer", { path: "/out/a.pdf" }],
    ]);
    expect(seen[0].active).toBe(true);
    expect(seen[0].copy).not.toMatch(/contenteditable|ProseMirror-selectednode/);
    expect(document.querySelector(`.${MARKDOWN_PDF_EXPORT_ROOT_CLASS}`)).toBeNull();
    expect(document.body.classList.contains(MARKDOWN_PDF_EXPORT_ACTIVE_CLASS)).toBe(false);
  });

  test("a second export during the first fails with the in-progress message", async () => {
    const source = content();
    let release: () => void = () => {};
    const invoke = vi.fn((name: string) => (name === "export_webview_pdf" ? new Promise<never>((resolve) => (release = () => resolve(undefined as never))) : Promise.resolve(undefined as never)));
    const first = exportMarkdownPdf(source, "/out/a.pdf", { invoke });
    await expect(exportMarkdownPdf(source, "/out/b.pdf", { invoke })).rejects.toThrow(MARKDOWN_PDF_EXPORT_BUSY);
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith("export_webview_pdf", { request: { path: "/out/a.pdf" } }));
    release();
    await first;
    expect(invoke).not.toHaveBeenCalledWith("export_webview_pdf", { request: { path: "/out/b.pdf" } });
  });

  test("a failed print removes the copy and lets the next export run; a failed reveal is returned", async () => {
    const source = content();
    const failing = vi.fn(async () => {
      throw new Error("printer gone");
    });
    await expect(exportMarkdownPdf(source, "/out/a.pdf", { invoke: failing })).rejects.toThrow("printer gone");
    expect(document.querySelector(`.${MARKDOWN_PDF_EXPORT_ROOT_CLASS}`)).toBeNull();
    const revealFails = vi.fn(async (name: string) => {
      if (name === "reveal_path_in_file_explorer") throw new Error("no file manager");
      return undefined as never;
    });
    const result = await exportMarkdownPdf(source, "/out/a.pdf", { invoke: revealFails });
    expect(String(result.revealError)).toContain("no file manager");
  });
});
