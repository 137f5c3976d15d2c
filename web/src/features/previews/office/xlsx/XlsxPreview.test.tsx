import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../../../shared/i18n/I18nProvider";
import { readXlsxPreviewData } from "../../../../platform/bridge/commands/document-previews";
import { loadXlsxEngine, setXlsxEngineLoaderForTests } from "./engine";
import { SizeAxis, XLSX_MAX_USED_CELLS, columnName, engineStyleToCss, isRightAligned, type XlsxEngine, type XlsxEngineFile } from "./grid/workbook";
import { XlsxPreview, nextSheetIndex, type XlsxPreviewProps } from "./XlsxPreview";

vi.mock("../../../../platform/bridge/commands/document-previews", () => ({ readXlsxPreviewData: vi.fn() }));
const readBytes = vi.mocked(readXlsxPreviewData);

const FIXTURES = resolve(__dirname, "../../../../../generated/xlsx-fixtures");
const conditionalBytes = (): ArrayBuffer => {
  const bytes = readFileSync(resolve(FIXTURES, "conditional.xlsx"));
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
};

interface FakeSheet {
  dimension: string;
  cells: Record<string, string>;
  styles?: Record<string, number>;
  merges?: Array<[string, string]>;
}

/** An engine whose one workbook is given as plain data; counts its opens. */
function fakeEngine(sheets: Record<string, FakeSheet>, openError: string | null = null) {
  const opened: Uint8Array[] = [];
  const file: XlsxEngineFile = {
    error: openError,
    GetSheetList: () => ({ list: Object.keys(sheets) }),
    GetSheetDimension: (sheet) => ({ dimension: sheets[sheet].dimension, error: null }),
    GetCellValue: (sheet, cell) => ({ value: sheets[sheet].cells[cell] ?? "", error: null }),
    GetCellStyle: (sheet, cell) => ({ style: sheets[sheet].styles?.[cell] ?? 0, error: null }),
    GetStyle: (id) => ({
      style: id === 1 ? { Fill: { Type: "pattern", Pattern: 1, Color: ["92D050"] }, Font: { Bold: true } } : {},
      error: null,
    }),
    GetColWidth: () => ({ width: 10, error: null }),
    GetRowHeight: () => ({ height: 15, error: null }),
    GetMergeCells: (sheet) => ({
      mergeCells: (sheets[sheet].merges ?? []).map(([start, end]) => ({ GetStartAxis: () => start, GetEndAxis: () => end })),
      error: null,
    }),
  };
  const engine: XlsxEngine = {
    OpenReader: (bytes) => {
      opened.push(bytes);
      return file;
    },
  };
  return { engine, opened };
}

const THREE_SHEETS: Record<string, FakeSheet> = {
  Rules: { dimension: "C3", cells: { A1: "first", B3: "OK", C3: "OK" }, styles: { A1: 1 }, merges: [["A2", "B2"]] },
  Second: { dimension: "A1", cells: { A1: "two" } },
  Third: { dimension: "A1", cells: { A1: "three" } },
};

const baseProps: XlsxPreviewProps = {
  fileId: "tab-1",
  path: "/w/book.xlsx",
  modifiedTime: 100,
  size: 2000,
  fallback: <div data-testid="fallback">extracted text</div>,
};

const show = (props: Partial<XlsxPreviewProps> = {}) => {
  const view = render(
    <I18nProvider>
      <XlsxPreview {...baseProps} {...props} />
    </I18nProvider>,
  );
  return {
    ...view,
    update: (next: Partial<XlsxPreviewProps>) =>
      view.rerender(
        <I18nProvider>
          <XlsxPreview {...baseProps} {...next} />
        </I18nProvider>,
      ),
  };
};

const cellAt = (ref: string) => document.querySelector<HTMLElement>(`[data-cell="${ref}"]`);

beforeEach(() => {
  readBytes.mockReset();
  readBytes.mockImplementation(async () => conditionalBytes());
});

afterEach(() => {
  cleanup();
  setXlsxEngineLoaderForTests(null);
});

describe("XlsxPreview", () => {
  it("draws the sheet with the engine's styles, merged cells and the extra formatting", async () => {
    const { engine } = fakeEngine(THREE_SHEETS);
    setXlsxEngineLoaderForTests(async () => engine);
    show();
    await screen.findByRole("grid");
    expect(readBytes).toHaveBeenCalledWith({ path: "/w/book.xlsx" });
    expect(cellAt("A1")?.textContent).toBe("first");
    expect(cellAt("A1")?.style.backgroundColor).toBe("rgb(146, 208, 80)");
    expect(cellAt("A1")?.style.fontWeight).toBe("700");
    // The text rule of the workbook's bytes: "ok" inside A1:B10, red.
    expect(cellAt("B3")?.style.backgroundColor).toBe("rgb(255, 0, 0)");
    expect(cellAt("C3")?.style.backgroundColor).toBe("");
    // A2:B2 is one cell as wide as two columns.
    expect(cellAt("B2")).toBeNull();
    expect(parseFloat(cellAt("A2")!.style.width)).toBe(2 * parseFloat(cellAt("C2")!.style.width));
  });

  it("moves between sheets with the keyboard, wrapping at both ends, and the focus follows", async () => {
    const { engine } = fakeEngine(THREE_SHEETS);
    setXlsxEngineLoaderForTests(async () => engine);
    show();
    const user = userEvent.setup();
    const tabs = await screen.findAllByRole("tab");
    expect(tabs.map((tab) => tab.textContent)).toEqual(["Rules", "Second", "Third"]);
    const selected = () => screen.getAllByRole("tab").find((tab) => tab.getAttribute("aria-selected") === "true")?.textContent;
    await user.click(tabs[0]);
    for (const [key, expected] of [
      ["{ArrowLeft}", "Third"],
      ["{ArrowRight}", "Rules"],
      ["{ArrowUp}", "Third"],
      ["{ArrowDown}", "Rules"],
      ["{End}", "Third"],
      ["{Home}", "Rules"],
      ["{ArrowRight}", "Second"],
    ] as const) {
      await user.keyboard(key);
      expect(selected()).toBe(expected);
      expect(document.activeElement?.textContent).toBe(expected);
    }
    expect(cellAt("A1")?.textContent).toBe("two");
    await user.click(screen.getByRole("tab", { name: "Third" }));
    expect(cellAt("A1")?.textContent).toBe("three");
  });

  it.each([
    ["the bytes cannot be read", { read: "XLSX file exceeds the 20 MiB visual preview limit" }, "XLSX file exceeds the 20 MiB visual preview limit"],
    ["the engine cannot open them", { open: "zip: not a valid zip file" }, "zip: not a valid zip file"],
    ["the engine does not load", { engine: "Failed to fetch" }, "Failed to fetch"],
    ["the sheet is past the used-cell cap", { dimension: `A${XLSX_MAX_USED_CELLS + 1}` }, null],
  ])("shows the fallback under the banner when %s", async (_label, fault, tooltip) => {
    const sheets = { Big: { dimension: "dimension" in fault ? fault.dimension! : "A1", cells: {} } };
    const { engine } = fakeEngine(sheets, "open" in fault ? fault.open! : null);
    setXlsxEngineLoaderForTests("engine" in fault ? async () => Promise.reject(new Error(fault.engine)) : async () => engine);
    if ("read" in fault) readBytes.mockImplementation(async () => Promise.reject(fault.read));
    show();
    expect(await screen.findByTestId("fallback")).toBeTruthy();
    const banner = document.querySelector(".office-preview-banner");
    expect(banner).not.toBeNull();
    expect(banner!.getAttribute("title")).toBe(tooltip);
    expect(screen.queryByRole("grid")).toBeNull();
  });

  it("opens a new workbook only when the id, path, time or size changes", async () => {
    const { engine, opened } = fakeEngine(THREE_SHEETS);
    setXlsxEngineLoaderForTests(async () => engine);
    const view = show();
    await screen.findByRole("grid");
    const user = userEvent.setup();
    await user.click(screen.getByRole("tab", { name: "Third" }));
    view.update({});
    await act(async () => {});
    expect(opened).toHaveLength(1);
    const changes: Array<Partial<XlsxPreviewProps>> = [
      { modifiedTime: 200 },
      { modifiedTime: 200, size: 3000 },
      { modifiedTime: 200, size: 3000, path: "/w/other.xlsx" },
      { modifiedTime: 200, size: 3000, path: "/w/other.xlsx", fileId: "tab-2" },
    ];
    for (const [index, change] of changes.entries()) {
      view.update(change);
      await waitFor(() => expect(opened).toHaveLength(index + 2));
      // The new workbook starts on its first sheet.
      await waitFor(() => expect(screen.getByRole("tab", { name: "Rules" }).getAttribute("aria-selected")).toBe("true"));
    }
    expect(readBytes.mock.calls.map(([args]) => args.path)).toEqual(["/w/book.xlsx", "/w/book.xlsx", "/w/book.xlsx", "/w/other.xlsx", "/w/other.xlsx"]);
  });
});

describe("engine loading", () => {
  it("loads once, shares the engine, and forgets a failed load", async () => {
    const { engine } = fakeEngine(THREE_SHEETS);
    const loader = vi.fn<() => Promise<XlsxEngine>>().mockRejectedValueOnce(new Error("offline")).mockResolvedValue(engine);
    setXlsxEngineLoaderForTests(loader);
    await expect(loadXlsxEngine()).rejects.toThrow("offline");
    const [first, second] = await Promise.all([loadXlsxEngine(), loadXlsxEngine()]);
    expect(first).toBe(engine);
    expect(second).toBe(engine);
    await loadXlsxEngine();
    expect(loader).toHaveBeenCalledTimes(2);
  });
});

describe("grid helpers", () => {
  it.each([
    ["ArrowLeft", 0, 3, 2],
    ["ArrowUp", 2, 3, 1],
    ["ArrowRight", 2, 3, 0],
    ["ArrowDown", 0, 3, 1],
    ["Home", 2, 3, 0],
    ["End", 0, 3, 2],
    ["ArrowRight", 0, 1, 0],
    ["Enter", 1, 3, null],
    ["End", 0, 0, null],
  ])("%s from %i of %i sheets goes to %s", (key, current, count, expected) => {
    expect(nextSheetIndex(key, current, count)).toBe(expected);
  });

  it.each([
    [0, "A"],
    [25, "Z"],
    [26, "AA"],
    [701, "ZZ"],
    [702, "AAA"],
    [16383, "XFD"],
  ])("column %i is %s", (col, name) => {
    expect(columnName(col)).toBe(name);
  });

  it.each([
    ["1234.50", true],
    ["-$42.10", true],
    ["(1,234)", true],
    ["26%", true],
    ["1.00E-07", true],
    ["2024-03-09", true],
    ["9-Mar-24", true],
    ["2024-03-09 14:05:07", true],
    ["12:00 PM", true],
    ["text cell", false],
    ["TRUE", false],
    ["r1c1", false],
    ["", false],
  ])("%j stands right: %s", (text, right) => {
    expect(isRightAligned(text)).toBe(right);
  });

  it("finds rows by position as sizes change", () => {
    const axis = new SizeAxis(5, 20);
    expect([axis.indexAt(0), axis.indexAt(19), axis.indexAt(20), axis.indexAt(1000), axis.total]).toEqual([0, 0, 1, 4, 100]);
    axis.set(1, 100);
    expect([axis.indexAt(119), axis.indexAt(120), axis.offset(2), axis.total]).toEqual([1, 2, 120, 180]);
  });

  it("turns engine styles into CSS, theme font colours through the palette", () => {
    expect(
      engineStyleToCss(
        {
          Fill: { Type: "pattern", Pattern: 1, Color: ["FF92D050"] },
          Font: { Italic: true, Underline: "single", Strike: true, Size: 14, Family: "Arial", ColorTheme: 4, ColorTint: 0 },
          Alignment: { Horizontal: "centerContinuous", Vertical: "top", WrapText: true },
        },
        { colorsByIndex: { 4: "#4F81BD" } },
      ),
    ).toEqual({
      backgroundColor: "#92D050",
      fontStyle: "italic",
      textDecoration: "underline line-through",
      fontSize: "14pt",
      fontFamily: "Arial",
      color: "#4F81BD",
      textAlign: "center",
      verticalAlign: "top",
      whiteSpace: "pre-wrap",
    });
    expect(engineStyleToCss({ Fill: { Type: "pattern", Pattern: 0, Color: ["FF0000"] }, Font: { Color: "000000" } }, { colorsByIndex: {} })).toEqual({});
  });
});
