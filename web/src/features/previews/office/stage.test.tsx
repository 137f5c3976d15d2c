import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { I18nProvider } from "../../../shared/i18n/I18nProvider";
import { LOCALE_STORAGE_KEY } from "../../../shared/i18n/model/translate";
import type { OfficePreviewImage } from "../../../workbench/documents/model/tabs";
import { OfficeDocumentStage } from "./OfficeDocumentStage";
import { officeImageSources } from "./stage-model";

const PNG = "iVBORw0KGgo=";
const image = (id: string, mimeType: string, dataBase64 = PNG): OfficePreviewImage => ({ id, mimeType, dataBase64 });

const stage = (format: string, markdown: string, images: OfficePreviewImage[]) =>
  render(
    <I18nProvider>
      <OfficeDocumentStage format={format} markdown={markdown} images={images} emptyText="Nothing here" />
    </I18nProvider>,
  );

beforeEach(() => localStorage.setItem(LOCALE_STORAGE_KEY, "en-US"));
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("officeImageSources", () => {
  it("maps only images with data of a shown type, by trimmed lower-cased type", () => {
    const sources = officeImageSources([image("a", " IMAGE/PNG "), image("b", "image/tiff"), image("c", "image/jpeg", ""), image("d", "image/x-icon")]);
    expect([...sources]).toEqual([
      ["a", `data:image/png;base64,${PNG}`],
      ["d", `data:image/x-icon;base64,${PNG}`],
    ]);
  });
});

describe("OfficeDocumentStage", () => {
  it("shows a known picture and placeholders for a TIFF and an unknown id, fetching neither", () => {
    const { container } = stage("docx", "![Logo](img1)\n\n![Scan](img2)\n\n![](http://x/track.png)", [image("img1", "image/png"), image("img2", "image/tiff")]);
    const pictures = Array.from(container.querySelectorAll("img"));
    expect(pictures.map((picture) => [picture.getAttribute("src"), picture.getAttribute("loading"), picture.getAttribute("decoding")])).toEqual([
      [`data:image/png;base64,${PNG}`, "lazy", "async"],
    ]);
    const placeholders = Array.from(container.querySelectorAll(".office-preview-image-placeholder")).map((element) => element.textContent);
    expect(placeholders).toEqual(["Scan", "Picture not available"]);
  });

  it("turns links into text and skips raw HTML", () => {
    const { container } = stage("docx", "[site](https://x/) <script>alert(1)</script><img src=x onerror=alert(1)>", []);
    expect(container.querySelector("a")).toBeNull();
    expect(container.querySelector("script, img")).toBeNull();
    expect(container.querySelector(".office-preview-link")!.textContent).toBe("site");
  });

  it("lists the pictures of a .doc file after the text, numbered from 1", () => {
    const { container } = stage("doc", "Body text", [image("a", "image/png"), image("b", "image/tiff"), image("c", "image/gif")]);
    expect(screen.getByText("Pictures")).toBeTruthy();
    const listed = Array.from(container.querySelectorAll(".office-extracted-images img")).map((element) => element.getAttribute("alt"));
    expect(listed).toEqual(["Picture 1", "Picture 2"]);
  });

  it.each([
    { name: "blank text and no pictures", format: "docx", markdown: "  \n ", images: [], empty: true },
    { name: "a .docx with only pictures lists nothing", format: "docx", markdown: "", images: [image("a", "image/png")], empty: true },
    { name: "a .doc with only pictures lists them", format: "doc", markdown: "", images: [image("a", "image/png")], empty: false },
  ])("$name", ({ format, markdown, images, empty }) => {
    stage(format, markdown, images);
    expect(screen.queryByText("Nothing here") !== null).toBe(empty);
  });
});
