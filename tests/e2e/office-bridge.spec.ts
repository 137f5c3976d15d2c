import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, readFileSync } from "node:fs";
import path from "node:path";
import type { Page } from "@playwright/test";
import { expect, workspaceTest as test } from "./fixtures";

// The Office commands through the real bridge of a private test host: the
// Markdown preview of a LibreOffice-written document with its pictures as
// PNG, and the visual preview data arriving in the page as array buffers.
// The LibreOffice files are those the office C++ tests make (made here when
// this spec runs alone).

const repo = path.resolve(import.meta.dirname, "../..");
const buildRoot = process.env.BRACKWEN_TEST_BUILD ?? path.join(repo, "build/test");
const fixtures = path.join(buildRoot, "fixtures", "office-libreoffice");
const golden = path.join(repo, "tests/core/office/libreoffice");

test.beforeAll(() => {
  test.setTimeout(600_000);
  if (!existsSync(path.join(fixtures, "linked.docx"))) {
    execFileSync("bash", [path.join(repo, "tests/core/office/make_libreoffice_fixtures.sh"), fixtures], { stdio: "inherit" });
  }
});

type Preview = { name: string; format: string; markdown: string; truncated: boolean; images: { id: string; mime_type: string; data_base64: string }[]; images_incomplete: boolean };

/** A command's reply in the page: JSON as it is, a bytes reply as the ArrayBuffer the bridge gives (its bytes handed back). */
const call = (page: Page, command: string, args: Record<string, unknown>) =>
  page.evaluate(
    async ([c, a]) => {
      try {
        const reply = await window.__BRACKWEN__!.invoke(c, a);
        let buffer: ArrayBuffer | null = reply instanceof ArrayBuffer ? reply : null;
        const url = reply && typeof reply === "object" && "$bytes" in reply ? (reply as { $bytes: string }).$bytes : null;
        if (url !== null) buffer = await (await fetch(url)).arrayBuffer();
        if (buffer === null) return { ok: true, json: reply };
        return { ok: true, arrayBuffer: buffer instanceof ArrayBuffer, bytes: Array.from(new Uint8Array(buffer)) };
      } catch (error) {
        return { ok: false, error: String(error) };
      }
    },
    [command, args] as const,
  );

test("open_office_file answers the golden Markdown with PNG pictures; the preview data arrives as array buffers", async ({ hostPage: page, privateHost, workspaceDir }) => {
  await page.goto(privateHost.url);
  for (const name of ["document.docx", "workbook.xlsx", "metafiles.docx"]) copyFileSync(path.join(fixtures, name), path.join(workspaceDir, name));

  const opened = await call(page, "open_office_file", { path: path.join(workspaceDir, "document.docx") });
  expect(opened.ok).toBe(true);
  const preview = opened.json as Preview;
  expect(preview.format).toBe("docx");
  expect(preview.markdown).toBe(readFileSync(path.join(golden, "document.docx.md"), "utf8"));
  expect(preview.images.map((image) => image.id).sort()).toEqual(["rId3", "rId4"]);
  for (const image of preview.images) {
    expect(image.mime_type).toBe("image/png");
    expect(Buffer.from(image.data_base64, "base64").subarray(0, 8)).toEqual(Buffer.from("\x89PNG\r\n\x1a\n", "latin1"));
  }

  // A workbook's data is the file itself.
  const xlsx = await call(page, "read_xlsx_preview_data", { path: path.join(workspaceDir, "workbook.xlsx") });
  expect(xlsx, JSON.stringify(xlsx).slice(0, 300)).toMatchObject({ ok: true, arrayBuffer: true });
  expect(Buffer.from(xlsx.bytes!).equals(readFileSync(path.join(workspaceDir, "workbook.xlsx")))).toBe(true);

  // A document's data is the package rewritten with PNG pictures.
  const docx = await call(page, "read_docx_preview_data", { path: path.join(workspaceDir, "metafiles.docx") });
  expect(docx.arrayBuffer).toBe(true);
  const rewritten = Buffer.from(docx.bytes!);
  expect(rewritten.subarray(0, 4)).toEqual(Buffer.from("PK\x03\x04", "latin1"));
  expect(rewritten.includes(Buffer.from("word/media/image1.png"))).toBe(true);
  expect(rewritten.includes(Buffer.from("word/media/image1.wmf"))).toBe(false);

  // Commands other than these refuse a file that is not theirs.
  const wrong = await call(page, "read_docx_preview_data", { path: path.join(workspaceDir, "workbook.xlsx") });
  expect(wrong).toEqual({ ok: false, error: expect.stringContaining("DOCX") });
});
