import { type MouseEvent as ReactMouseEvent, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import type { FileTreeEntry } from "../../platform/bridge/records";
import { installDismissListeners } from "../../shared/model/dismiss";
import { pathsEqual } from "../../shared/model/paths";
import { copyTextToClipboard } from "../../shared/clipboard";
import type { ContextMenuItem, ContextMenuRequest } from "../../shared/ContextMenu";
import { breadcrumbItemsForPath, type BreadcrumbSegment } from "./model/segments";
import { flattenDocumentSymbols, type DocumentSymbol } from "./model/symbols";
import "./breadcrumbs.css";

export type DocumentBreadcrumbsProps = {
  tab: { path: string; name: string } | null;
  workspacePath: string | null;
  symbols: readonly DocumentSymbol[];
  chain: readonly DocumentSymbol[];
  listDirectory: (path: string) => Promise<FileTreeEntry[]>;
  openFile: (path: string) => void;
  openLocation: (path: string, line: number, column: number) => void;
  openContextMenu: (request: ContextMenuRequest) => void;
};

type OpenMenu =
  | { kind: "path"; folders: string[]; left: number }
  | { kind: "symbols"; left: number };

type Listing = { state: "loading" } | { state: "ready"; entries: FileTreeEntry[] };

/** The file's path as clickable segments and the symbols around the cursor, over a text pane. */
export function DocumentBreadcrumbs(props: DocumentBreadcrumbsProps) {
  const { t } = useI18n();
  const { tab, listDirectory } = props;
  const barRef = useRef<HTMLDivElement>(null);
  const [openMenu, setOpenMenu] = useState<{ path: string; menu: OpenMenu } | null>(null);
  const [listings, setListings] = useState<Record<string, Listing>>({});
  const cache = useRef(new Map<string, Promise<FileTreeEntry[]>>());

  // A menu belongs to the file it was opened on: changing the file closes it.
  const path = tab?.path ?? null;
  const menu = openMenu !== null && openMenu.path === path ? openMenu.menu : null;
  const setMenu = useCallback(
    (next: OpenMenu | null | ((open: OpenMenu | null) => OpenMenu | null)) =>
      setOpenMenu((previous) => {
        const current = previous !== null && previous.path === path ? previous.menu : null;
        const value = typeof next === "function" ? next(current) : next;
        return value === null || path === null ? null : { path, menu: value };
      }),
    [path],
  );

  useEffect(() => {
    if (menu === null) return;
    return installDismissListeners(window, {
      inside: (target) => target instanceof Element && (barRef.current?.contains(target) || target.closest(".context-menu") !== null),
      onOutsidePress: () => setMenu(null),
      onEscape: () => setMenu(null),
    });
  }, [menu, setMenu]);

  const load = useCallback(
    (folder: string) => {
      if (cache.current.has(folder)) return;
      const request = listDirectory(folder);
      cache.current.set(folder, request);
      setListings((known) => ({ ...known, [folder]: { state: "loading" } }));
      request.then(
        (entries) => setListings((known) => ({ ...known, [folder]: { state: "ready", entries } })),
        () => {
          cache.current.delete(folder);
          setListings((known) => ({ ...known, [folder]: { state: "ready", entries: [] } }));
        },
      );
    },
    [listDirectory],
  );

  const openPathMenu = (segment: BreadcrumbSegment, event: ReactMouseEvent<HTMLElement>) => {
    const left = menuLeft(event.currentTarget, barRef.current);
    load(segment.menuPath);
    setMenu({ kind: "path", folders: [segment.menuPath], left });
  };

  const enterFolder = (folder: string) => {
    if (menu?.kind !== "path") return;
    load(folder);
    setMenu({ ...menu, folders: [...menu.folders, folder] });
  };

  const contextMenu = (event: ReactMouseEvent, title: string, items: ContextMenuItem[]) => {
    event.preventDefault();
    event.stopPropagation();
    props.openContextMenu({ x: event.clientX, y: event.clientY, title, items });
  };

  const entryContextMenu = (event: ReactMouseEvent, entry: { path: string; name: string; kind: string }) =>
    contextMenu(event, entry.name, [
      {
        id: "open",
        label: t(entry.kind === "directory" ? "fileTree.open" : "editor.breadcrumbOpenFile"),
        run: () => (entry.kind === "directory" ? enterFolderOrOpen(entry.path) : props.openFile(entry.path)),
      },
      { id: "copyAbsolute", label: t("contextMenu.copyAbsolutePath"), run: () => void copyTextToClipboard(entry.path) },
    ]);

  const enterFolderOrOpen = (folder: string) => {
    load(folder);
    setMenu((open) => (open?.kind === "path" ? { ...open, folders: [...open.folders, folder] } : { kind: "path", folders: [folder], left: 0 }));
  };

  const symbolContextMenu = (event: ReactMouseEvent, symbol: DocumentSymbol) =>
    contextMenu(event, symbol.name, [
      { id: "goto", label: t("editor.breadcrumbOpenSymbol"), run: () => tab && props.openLocation(tab.path, symbol.line, symbol.column) },
      { id: "copy", label: t("menu.edit.copy"), run: () => void copyTextToClipboard(symbol.name) },
    ]);

  if (!tab) {
    return (
      <div className="editor-breadcrumbs" role="navigation" aria-label={t("editor.breadcrumbs")}>
        <span className="breadcrumb-empty">{t("editor.noFileOpen")}</span>
      </div>
    );
  }

  const segments = breadcrumbItemsForPath(tab.path, props.workspacePath);
  const folder = menu?.kind === "path" ? menu.folders[menu.folders.length - 1] : null;
  const listing = folder !== null ? listings[folder] : undefined;
  const chainIds = new Set(props.chain.map((symbol) => symbol.id));

  return (
    <div
      ref={barRef}
      className="editor-breadcrumbs"
      role="navigation"
      aria-label={t("editor.breadcrumbs")}
      onContextMenu={(event) =>
        contextMenu(event, tab.name, [{ id: "copyAbsolute", label: t("contextMenu.copyAbsolutePath"), run: () => void copyTextToClipboard(tab.path) }])
      }
    >
      <span className="breadcrumb-group" aria-label={t("editor.breadcrumbPath")}>
        {segments.map((segment, index) => (
          <span key={segment.key} className="breadcrumb-item">
            {index > 0 && <span className="breadcrumb-separator">›</span>}
            <button
              type="button"
              className="breadcrumb-segment"
              data-breadcrumb-path={segment.path}
              onClick={(event) => openPathMenu(segment, event)}
              onContextMenu={(event) => entryContextMenu(event, { path: segment.path, name: segment.label, kind: segment.kind })}
            >
              {segment.label}
            </button>
          </span>
        ))}
      </span>
      {props.chain.length > 0 || props.symbols.length > 0 ? (
        <span className="breadcrumb-group" aria-label={t("editor.breadcrumbSymbols")}>
          {(props.chain.length > 0 ? props.chain : []).map((symbol) => (
            <span key={symbol.id} className="breadcrumb-item">
              <span className="breadcrumb-separator">›</span>
              <button
                type="button"
                className="breadcrumb-segment breadcrumb-symbol"
                onClick={(event) => setMenu({ kind: "symbols", left: menuLeft(event.currentTarget, barRef.current) })}
                onContextMenu={(event) => symbolContextMenu(event, symbol)}
              >
                {symbol.name}
              </button>
            </span>
          ))}
          {props.chain.length === 0 && (
            <span className="breadcrumb-item">
              <span className="breadcrumb-separator">›</span>
              <button
                type="button"
                className="breadcrumb-segment breadcrumb-symbol"
                aria-label={t("editor.breadcrumbSymbols")}
                onClick={(event) => setMenu({ kind: "symbols", left: menuLeft(event.currentTarget, barRef.current) })}
              >
                …
              </button>
            </span>
          )}
        </span>
      ) : null}
      {menu?.kind === "path" && folder !== null && (
        <div className="breadcrumb-menu" role="menu" aria-label={folder} style={{ left: menu.left }}>
          {menu.folders.length > 1 && (
            <button
              type="button"
              role="menuitem"
              className="breadcrumb-menu-item breadcrumb-menu-back"
              onClick={() => setMenu({ ...menu, folders: menu.folders.slice(0, -1) })}
            >
              ‹ {t("editor.breadcrumbBack")}
            </button>
          )}
          {listing === undefined || listing.state === "loading" ? (
            <div className="breadcrumb-menu-note">{t("editor.breadcrumbLoading")}</div>
          ) : listing.entries.length === 0 ? (
            <div className="breadcrumb-menu-note">{t("editor.breadcrumbEmpty")}</div>
          ) : (
            listing.entries.map((entry) => (
              <MenuEntry
                key={entry.path}
                current={pathsEqual(entry.path, tab.path)}
                label={entry.kind === "directory" ? `${entry.name}/` : entry.name}
                data-entry-path={entry.path}
                onClick={() => {
                  if (entry.kind === "directory") enterFolder(entry.path);
                  else {
                    setMenu(null);
                    props.openFile(entry.path);
                  }
                }}
                onContextMenu={(event) => entryContextMenu(event, entry)}
              />
            ))
          )}
        </div>
      )}
      {menu?.kind === "symbols" && (
        <div className="breadcrumb-menu" role="menu" aria-label={t("editor.breadcrumbSymbols")} style={{ left: menu.left }}>
          {flattenDocumentSymbols(props.symbols).map(({ symbol, depth }) => (
            <MenuEntry
              key={symbol.id}
              current={chainIds.has(symbol.id)}
              label={symbol.name}
              detail={String(symbol.line)}
              indent={6 + 16 * depth}
              onClick={() => {
                setMenu(null);
                props.openLocation(tab.path, symbol.line, symbol.column);
              }}
              onContextMenu={(event) => symbolContextMenu(event, symbol)}
            />
          ))}
        </div>
      )}
    </div>
  );
}

function menuLeft(element: HTMLElement, bar: HTMLElement | null): number {
  if (!bar) return 0;
  return element.getBoundingClientRect().left - bar.getBoundingClientRect().left;
}

/** One menu row; the current one is scrolled into the middle of the menu. */
function MenuEntry(props: {
  label: string;
  detail?: string;
  current: boolean;
  indent?: number;
  onClick: () => void;
  onContextMenu: (event: ReactMouseEvent) => void;
  "data-entry-path"?: string;
}) {
  const ref = useRef<HTMLButtonElement>(null);
  const { current } = props;
  useLayoutEffect(() => {
    if (current) ref.current?.scrollIntoView?.({ block: "center" });
  }, [current]);
  return (
    <button
      ref={ref}
      type="button"
      role="menuitem"
      className={`breadcrumb-menu-item${current ? " current" : ""}`}
      style={props.indent !== undefined ? { paddingLeft: props.indent } : undefined}
      data-entry-path={props["data-entry-path"]}
      onClick={props.onClick}
      onContextMenu={props.onContextMenu}
    >
      <span>{props.label}</span>
      {props.detail && <span className="breadcrumb-menu-detail">{props.detail}</span>}
    </button>
  );
}
