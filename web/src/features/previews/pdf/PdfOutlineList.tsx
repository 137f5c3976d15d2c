// The document's bookmarks as a tree: an expand toggle and a jump button per
// item. Expanded items are remembered by their path of positions ("0.2").
import { useI18n } from "../../../shared/i18n/I18nProvider";

export type PdfOutlineItem = {
  title: string;
  dest: string | unknown[] | null;
  items: PdfOutlineItem[];
};

export type PdfOutlineListProps = {
  items: readonly PdfOutlineItem[];
  expanded: ReadonlySet<string>;
  onToggle: (path: string) => void;
  onJump: (item: PdfOutlineItem) => void;
  parentPath?: string;
};

const hasDestination = (item: PdfOutlineItem): boolean =>
  typeof item.dest === "string" ? item.dest !== "" : Array.isArray(item.dest) && item.dest.length > 0;

export function PdfOutlineList({ items, expanded, onToggle, onJump, parentPath }: PdfOutlineListProps) {
  const { t } = useI18n();
  return (
    <ul className="pdf-outline-list" role={parentPath === undefined ? "tree" : "group"}>
      {items.map((item, index) => {
        const path = parentPath === undefined ? String(index) : `${parentPath}.${index}`;
        const children = item.items ?? [];
        const open = children.length > 0 && expanded.has(path);
        return (
          <li key={path} className="pdf-outline-item" role="treeitem" aria-expanded={children.length > 0 ? open : undefined} data-path={path}>
            <div className="pdf-outline-row">
              <button
                type="button"
                className="pdf-outline-toggle"
                disabled={children.length === 0}
                aria-label={t(open ? "pdf.bookmark.collapse" : "pdf.bookmark.expand")}
                title={t(open ? "pdf.bookmark.collapse" : "pdf.bookmark.expand")}
                onClick={() => onToggle(path)}
              >
                {children.length === 0 ? "" : open ? "▾" : "▸"}
              </button>
              <button type="button" className="pdf-outline-title" disabled={!hasDestination(item)} onClick={() => onJump(item)}>
                {item.title.trim() === "" ? t("pdf.bookmark.untitled") : item.title}
              </button>
            </div>
            {open && <PdfOutlineList items={children} expanded={expanded} onToggle={onToggle} onJump={onJump} parentPath={path} />}
          </li>
        );
      })}
    </ul>
  );
}
