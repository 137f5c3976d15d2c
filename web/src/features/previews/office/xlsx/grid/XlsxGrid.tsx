// Our own read-only grid: only the rows and columns in view (plus a few) are
// in the document, each cell absolutely placed; headers follow the scroll.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type JSX } from "react";
import { cellName, columnName, type XlsxCellCss, type XlsxSheet } from "./workbook";

const HEADER_HEIGHT = 22;
const HEADER_WIDTH = 48;
const OVERSCAN = 3;

export interface XlsxGridProps {
  sheet: XlsxSheet;
  /** Told once the first cells are in the document. */
  onPaint?: () => void;
}

interface View {
  top: number;
  left: number;
  width: number;
  height: number;
}

const JUSTIFY: Record<string, string> = { left: "flex-start", center: "center", right: "flex-end", justify: "flex-start" };
const ALIGN: Record<string, string> = { top: "flex-start", middle: "center", bottom: "flex-end" };

function cellStyle(css: XlsxCellCss, box: CSSProperties): CSSProperties {
  const { verticalAlign, textAlign, ...rest } = css;
  return {
    ...box,
    ...rest,
    textAlign: textAlign as CSSProperties["textAlign"],
    justifyContent: (textAlign && JUSTIFY[textAlign]) || "flex-start",
    alignItems: (verticalAlign && ALIGN[verticalAlign]) || "flex-end",
  } as CSSProperties;
}

export function XlsxGrid({ sheet, onPaint }: XlsxGridProps): JSX.Element {
  const scroller = useRef<HTMLDivElement>(null);
  const frame = useRef(0);
  const [view, setView] = useState<View>({ top: 0, left: 0, width: 1024, height: 768 });

  const measure = useCallback(() => {
    const element = scroller.current;
    if (!element) return;
    const next = {
      top: element.scrollTop,
      left: element.scrollLeft,
      width: element.clientWidth || 1024,
      height: element.clientHeight || 768,
    };
    setView((previous) =>
      previous.top === next.top && previous.left === next.left && previous.width === next.width && previous.height === next.height
        ? previous
        : next,
    );
  }, []);

  useLayoutEffect(() => {
    measure();
    const element = scroller.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure());
    observer.observe(element);
    return () => observer.disconnect();
  }, [measure]);

  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  const painted = useRef(false);
  useEffect(() => {
    if (!painted.current) {
      painted.current = true;
      onPaint?.();
    }
  }, [onPaint]);

  const onScroll = useCallback(() => {
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(measure);
  }, [measure]);

  const { rows, columns } = sheet;
  const bodyTop = Math.max(0, view.top);
  const bodyBottom = bodyTop + Math.max(0, view.height - HEADER_HEIGHT);
  let firstRow = Math.max(0, rows.indexAt(bodyTop) - OVERSCAN);
  let lastRow = Math.min(rows.count - 1, rows.indexAt(bodyBottom) + OVERSCAN);
  sheet.measureRows(firstRow, lastRow);
  firstRow = Math.max(0, rows.indexAt(bodyTop) - OVERSCAN);
  lastRow = Math.min(rows.count - 1, rows.indexAt(bodyBottom) + OVERSCAN);
  const firstCol = Math.max(0, columns.indexAt(view.left) - OVERSCAN);
  const lastCol = Math.min(columns.count - 1, columns.indexAt(view.left + view.width - HEADER_WIDTH) + OVERSCAN);

  const cells: JSX.Element[] = [];
  const drawn = new Set<string>();
  const place = (row: number, col: number, rowSpan: number, colSpan: number) => {
    const key = `${row}:${col}`;
    if (drawn.has(key)) return;
    drawn.add(key);
    sheet.measureRows(row, row + rowSpan - 1);
    const cell = sheet.cell(row, col);
    const box: CSSProperties = {
      left: HEADER_WIDTH + columns.offset(col),
      top: HEADER_HEIGHT + rows.offset(row),
      width: columns.offset(col + colSpan) - columns.offset(col),
      height: rows.offset(row + rowSpan) - rows.offset(row),
    };
    cells.push(
      <div
        key={key}
        className="xlsx-cell"
        role="gridcell"
        data-cell={cellName(row, col)}
        style={cellStyle(cell.css, box)}
        title={cell.text.length > 40 ? cell.text : undefined}
      >
        <span className="xlsx-cell-text">{cell.text}</span>
      </div>,
    );
  };
  if (rows.count > 0 && columns.count > 0) {
    for (let row = firstRow; row <= lastRow; row += 1) {
      for (let col = firstCol; col <= lastCol; col += 1) {
        if (sheet.isCovered(row, col)) continue;
        const merge = sheet.mergeStartingAt(row, col);
        place(row, col, merge ? merge.end.row - row + 1 : 1, merge ? merge.end.col - col + 1 : 1);
      }
    }
    // Merged ranges that reach into view from a start outside it.
    for (const merge of sheet.merges) {
      if (merge.end.row < firstRow || merge.start.row > lastRow || merge.end.col < firstCol || merge.start.col > lastCol) continue;
      place(merge.start.row, merge.start.col, merge.end.row - merge.start.row + 1, merge.end.col - merge.start.col + 1);
    }
  }

  const headers: JSX.Element[] = [];
  for (let col = firstCol; col <= lastCol && columns.count > 0; col += 1) {
    headers.push(
      <div
        key={`c${col}`}
        className="xlsx-header xlsx-column-header"
        style={{ left: HEADER_WIDTH + columns.offset(col), top: view.top, width: columns.size(col), height: HEADER_HEIGHT }}
      >
        {columnName(col)}
      </div>,
    );
  }
  for (let row = firstRow; row <= lastRow && rows.count > 0; row += 1) {
    headers.push(
      <div
        key={`r${row}`}
        className="xlsx-header xlsx-row-header"
        style={{ left: view.left, top: HEADER_HEIGHT + rows.offset(row), width: HEADER_WIDTH, height: rows.size(row) }}
      >
        {row + 1}
      </div>,
    );
  }

  return (
    <div
      ref={scroller}
      className="xlsx-grid"
      role="grid"
      aria-readonly="true"
      aria-rowcount={rows.count}
      aria-colcount={columns.count}
      data-office-content="xlsx"
      onScroll={onScroll}
    >
      <div className="xlsx-grid-canvas" style={{ width: HEADER_WIDTH + columns.total, height: HEADER_HEIGHT + rows.total }}>
        {cells}
        {headers}
        <div className="xlsx-header xlsx-corner" style={{ left: view.left, top: view.top, width: HEADER_WIDTH, height: HEADER_HEIGHT }} />
      </div>
    </div>
  );
}
