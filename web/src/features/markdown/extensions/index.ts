// The one extension set of the Markdown editor. The live editor and the
// headless editor that computes a text's canonical form use the same set, so
// that an untouched document writes back to the same canonical text.
import type { AnyExtension } from "@tiptap/core";
import Code from "@tiptap/extension-code";
import { TaskItem, TaskList } from "@tiptap/extension-list";
import { TableCell, TableHeader, TableRow } from "@tiptap/extension-table";
import { Markdown } from "@tiptap/markdown";
import StarterKit from "@tiptap/starter-kit";
import { BlockImage } from "./block-image";
import { CompactTable } from "./compact-table-node";
import { LiteralHtml } from "./literal-html";
import { OrderedListKeys } from "./ordered-lists";
import { MarkdownTextStyleMark } from "./text-style-mark";
import { FrontMatter, RawHtmlBlock } from "./verbatim-blocks";

/** View-only additions of the live editor; they never change the schema or the Markdown forms. */
export type MarkdownViewExtensions = AnyExtension[];

export function createMarkdownExtensions(viewExtensions: MarkdownViewExtensions = []): AnyExtension[] {
  return [
    StarterKit.configure({ link: { openOnClick: false, autolink: false }, trailingNode: false, code: false }),
    // Code spans rank below the emphasis marks, so that emphasis around code is written outside its backticks.
    Code.extend({ priority: 50 }),
    TaskList,
    TaskItem.configure({ nested: true }),
    CompactTable,
    TableRow,
    TableHeader,
    TableCell,
    BlockImage,
    MarkdownTextStyleMark,
    LiteralHtml,
    FrontMatter,
    RawHtmlBlock,
    OrderedListKeys,
    Markdown.configure({ indentation: { style: "space", size: 2 } }),
    ...viewExtensions,
  ];
}
