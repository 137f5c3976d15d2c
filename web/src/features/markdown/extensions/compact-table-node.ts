// The table node with resizable columns, written as compact pipe rows.
import type { JSONContent } from "@tiptap/core";
import { Table } from "@tiptap/extension-table";
import { renderCompactMarkdownTable } from "../compact-table";

export const CompactTable = Table.extend({
  renderMarkdown(node: JSONContent, helpers) {
    return renderCompactMarkdownTable(node, (block) => helpers.renderChildren(block)).replace(/^\n+|\n+$/g, "");
  },
}).configure({ resizable: true });
