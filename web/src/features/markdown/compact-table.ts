// Tables are written as compact pipe rows: no column padding, one line per
// row, so that editing one cell changes one line of the file.
import type { JSONContent } from "@tiptap/core";

export type TableCellAlign = "left" | "center" | "right";

const ALIGN_MARKS: Record<TableCellAlign | "none", string> = { left: ":---", center: ":---:", right: "---:", none: "---" };

function cellAlign(cell: JSONContent): TableCellAlign | null {
  const align = cell.attrs?.align;
  return align === "left" || align === "center" || align === "right" ? align : null;
}

/** A cell's blocks written inline, joined by blanks, white space collapsed and pipes escaped. */
function cellText(cell: JSONContent, renderBlock: (block: JSONContent) => string): string {
  const text = (cell.content ?? []).map(renderBlock).join(" ").replace(/\s+/g, " ").trim();
  return text.replace(/(^|[^\\])\|/g, "$1\\|").replace(/(^|[^\\])\|/g, "$1\\|");
}

/**
 * Writes a table node: the header line is the first row when it holds header
 * cells, else a row of empty cells; the alignment line takes, per column, the
 * first alignment found in any row. A table without cells writes nothing.
 */
export function renderCompactMarkdownTable(table: JSONContent, renderBlock: (block: JSONContent) => string): string {
  const rows = (table.content ?? []).filter((row) => (row.content ?? []).length > 0);
  if (rows.length === 0) return "";
  const width = Math.max(...rows.map((row) => row.content!.length));
  const aligns: (TableCellAlign | null)[] = Array.from({ length: width }, () => null);
  for (const row of rows) {
    row.content!.forEach((cell, column) => {
      if (aligns[column] === null) aligns[column] = cellAlign(cell);
    });
  }
  const line = (cells: string[]): string => {
    const padded = [...cells, ...Array.from({ length: width - cells.length }, () => "")];
    return `| ${padded.join(" | ")} |`;
  };
  const texts = rows.map((row) => row.content!.map((cell) => cellText(cell, renderBlock)));
  const hasHeader = rows[0].content!.some((cell) => cell.type === "tableHeader");
  const header = hasHeader ? texts[0] : [];
  const body = hasHeader ? texts.slice(1) : texts;
  const lines = [line(header), line(aligns.map((align) => ALIGN_MARKS[align ?? "none"])), ...body.map(line)];
  return `\n${lines.join("\n")}\n`;
}
