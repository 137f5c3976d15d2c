// The toolbar over a text selection in the rich view: text type, link, the
// font style panel and the four emphasis marks.
import type { Editor } from "@tiptap/core";
import { type CSSProperties, type RefObject, useEffect, useRef, useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import {
  MARKDOWN_BACKGROUND_COLORS,
  MARKDOWN_FONT_SIZE_SLIDER,
  MARKDOWN_INITIAL_LAST_TEXT_COLOR,
  MARKDOWN_QUICK_BACKGROUND_COLORS,
  MARKDOWN_QUICK_FONT_SIZES,
  MARKDOWN_QUICK_TEXT_COLORS,
  MARKDOWN_TEXT_COLORS,
  markdownBubblePlacement,
  markdownBubbleVisible,
} from "./selection-bubble";
import { type MarkdownTextStyle, normalizeMarkdownFontSize, normalizeMarkdownTextColor } from "./text-style";

type StyleChange = Partial<MarkdownTextStyle>;

function currentStyle(editor: Editor): MarkdownTextStyle {
  const attrs = editor.getAttributes("textStyle");
  return { color: attrs.color ?? null, backgroundColor: attrs.backgroundColor ?? null, fontSize: attrs.fontSize ?? null, textEffect: attrs.textEffect ?? null };
}

/** Applies a style change to the selection; a style left with no value removes the span. */
export function applyMarkdownTextStyle(editor: Editor, change: StyleChange): void {
  const next = { ...currentStyle(editor), ...change };
  const chain = editor.chain().focus();
  if (!next.color && !next.backgroundColor && !next.fontSize && !next.textEffect) chain.unsetMark("textStyle").run();
  else chain.setMark("textStyle", next).run();
}

/** Sets or removes the link over the selection, or over the whole link the cursor is in. */
export function applyMarkdownLink(editor: Editor, address: string): void {
  const href = address.trim();
  const chain = editor.chain().focus().extendMarkRange("link");
  if (href === "") chain.unsetLink().run();
  else chain.setLink({ href }).run();
}

function headingLevel(editor: Editor): number {
  for (let level = 1; level <= 6; level += 1) if (editor.isActive("heading", { level })) return level;
  return 0;
}

/** The toolbar's place relative to the scroll area's positioned parent. */
function bubblePosition(editor: Editor, area: HTMLElement | null, height: number): CSSProperties {
  if (!area) return {};
  try {
    const { from, to } = editor.state.selection;
    const start = editor.view.coordsAtPos(from);
    const end = editor.view.coordsAtPos(to);
    const box = area.getBoundingClientRect();
    const parent = area.offsetParent?.getBoundingClientRect() ?? box;
    const place = markdownBubblePlacement({ top: Math.min(start.top, end.top), bottom: Math.max(start.bottom, end.bottom) }, box, height);
    return { top: place.top + box.top - parent.top, left: Math.max(0, start.left - parent.left) };
  } catch {
    // No layout (a hidden pane): the toolbar keeps its default place.
    return {};
  }
}

function Swatch({ color, label, onPick }: { color: string | null; label: string; onPick: () => void }) {
  return (
    <button type="button" className="markdown-swatch" aria-label={color ?? label} title={color ?? label} style={color ? { background: color } : undefined} onClick={onPick}>
      {color ? "" : "∅"}
    </button>
  );
}

export function MarkdownSelectionBubble({ editor, container }: { editor: Editor; container: RefObject<HTMLElement | null> }) {
  const { t } = useI18n();
  const [shown, setShown] = useState<{ position: CSSProperties } | null>(null);
  const [panel, setPanel] = useState(false);
  const [linkDraft, setLinkDraft] = useState<string | null>(null);
  const [lastColor, setLastColor] = useState(MARKDOWN_INITIAL_LAST_TEXT_COLOR);
  const bubble = useRef<HTMLDivElement>(null);

  // Each transaction decides whether the toolbar shows and where.
  useEffect(() => {
    const refresh = () => {
      const color = normalizeMarkdownTextColor(editor.getAttributes("textStyle").color);
      if (color) setLastColor(color);
      if (!markdownBubbleVisible(editor.state, editor.isEditable)) {
        setShown(null);
        setPanel(false);
        setLinkDraft(null);
        return;
      }
      setShown({ position: bubblePosition(editor, container.current, bubble.current?.offsetHeight ?? 0) });
    };
    editor.on("transaction", refresh);
    return () => {
      editor.off("transaction", refresh);
    };
  }, [container, editor]);

  if (!shown) return null;
  const position = shown.position;

  const style = currentStyle(editor);
  const link = String(editor.getAttributes("link").href ?? "");
  const setStyle = (change: StyleChange) => applyMarkdownTextStyle(editor, change);
  const setColor = (value: string, key: "color" | "backgroundColor") => {
    const color = normalizeMarkdownTextColor(value);
    if (color) setStyle({ [key]: color });
  };
  const setSize = (value: string | number) => {
    const size = normalizeMarkdownFontSize(typeof value === "number" ? `${value}px` : value);
    if (size) setStyle({ fontSize: size });
  };
  const mark = (name: string, label: string, toggle: () => void, text: string) => (
    <button type="button" aria-label={label} title={label} aria-pressed={editor.isActive(name)} onClick={toggle}>
      {text}
    </button>
  );

  return (
    <div
      ref={bubble}
      className="markdown-selection-bubble"
      role="toolbar"
      aria-label={t("editor.markdown.selectionToolbar")}
      style={{ minHeight: 48, ...position }}
      // Buttons keep the editor's selection; fields take the focus they need.
      onMouseDown={(event) => {
        if (!(event.target instanceof HTMLInputElement) && !(event.target instanceof HTMLSelectElement)) event.preventDefault();
      }}
    >
      <select
        aria-label={t("editor.markdown.headingMenu")}
        value={headingLevel(editor)}
        onChange={(event) => {
          const level = Number(event.target.value);
          if (level === 0) editor.chain().focus().setParagraph().run();
          else editor.chain().focus().setHeading({ level: level as 1 | 2 | 3 | 4 | 5 | 6 }).run();
        }}
      >
        <option value={0}>{`${t("editor.markdown.paragraph")}  Ctrl+Alt+0`}</option>
        {[1, 2, 3, 4, 5, 6].map((level) => (
          <option key={level} value={level}>
            {t("editor.markdown.headingLevel", { level })}
          </option>
        ))}
      </select>
      {linkDraft === null ? (
        <button type="button" aria-pressed={link !== ""} onClick={() => setLinkDraft(link)}>
          {t("editor.markdown.link")}
        </button>
      ) : (
        <form
          className="markdown-link-form"
          onSubmit={(event) => {
            event.preventDefault();
            applyMarkdownLink(editor, linkDraft);
            setLinkDraft(null);
          }}
        >
          <input aria-label={t("editor.markdown.link")} placeholder={t("editor.markdown.linkPlaceholder")} value={linkDraft} onChange={(event) => setLinkDraft(event.target.value)} autoFocus />
          <button type="submit">{t("editor.markdown.applyLink")}</button>
          {link ? (
            <button
              type="button"
              onClick={() => {
                applyMarkdownLink(editor, "");
                setLinkDraft(null);
              }}
            >
              {t("editor.markdown.removeLink")}
            </button>
          ) : null}
        </form>
      )}
      <button type="button" aria-expanded={panel} onClick={() => setPanel((open) => !open)}>
        {t("editor.markdown.fontStyle")}
      </button>
      {mark("bold", t("editor.markdown.bold"), () => editor.chain().focus().toggleBold().run(), "B")}
      {mark("italic", t("editor.markdown.italic"), () => editor.chain().focus().toggleItalic().run(), "I")}
      {mark("underline", t("editor.markdown.underline"), () => editor.chain().focus().toggleUnderline().run(), "U")}
      {mark("strike", t("editor.markdown.strike"), () => editor.chain().focus().toggleStrike().run(), "S")}
      {panel ? (
        <div className="markdown-style-panel" role="group" aria-label={t("editor.markdown.fontStyle")}>
          <div role="group" aria-label={t("editor.markdown.commonStyles")}>
            {MARKDOWN_QUICK_TEXT_COLORS.map((color) => (
              <Swatch key={color} color={color} label={color} onPick={() => setStyle({ color })} />
            ))}
            {MARKDOWN_QUICK_BACKGROUND_COLORS.map((color) => (
              <button key={color} type="button" className="markdown-swatch" aria-label={`${t("editor.markdown.backgroundColor")} ${color}`} style={{ background: color }} onClick={() => setStyle({ backgroundColor: color })} />
            ))}
            <button type="button" aria-label={`${t("editor.markdown.color")} ${lastColor}`} style={{ color: lastColor }} onClick={() => setStyle({ color: lastColor })}>
              A
            </button>
          </div>
          <div role="group" aria-label={t("editor.markdown.textColor")}>
            {MARKDOWN_TEXT_COLORS.map((color) => (
              <Swatch key={color ?? "none"} color={color} label={t("editor.markdown.defaultColor")} onPick={() => setStyle({ color })} />
            ))}
            <input type="color" aria-label={`${t("editor.markdown.textColor")} ${t("editor.markdown.customColor")}`} value={style.color ?? lastColor} onChange={(event) => setColor(event.target.value, "color")} />
          </div>
          <div role="group" aria-label={t("editor.markdown.backgroundColor")}>
            {MARKDOWN_BACKGROUND_COLORS.map((color) => (
              <Swatch key={color ?? "none"} color={color} label={t("editor.markdown.noBackgroundColor")} onPick={() => setStyle({ backgroundColor: color })} />
            ))}
            <input
              type="color"
              aria-label={`${t("editor.markdown.backgroundColor")} ${t("editor.markdown.customColor")}`}
              value={style.backgroundColor ?? "#ffffff"}
              onChange={(event) => setColor(event.target.value, "backgroundColor")}
            />
          </div>
          <div role="group" aria-label={t("editor.markdown.fontSize")}>
            {MARKDOWN_QUICK_FONT_SIZES.map((size) => (
              <button key={size} type="button" aria-pressed={style.fontSize === `${size}px`} onClick={() => setSize(size)}>
                {`${size}px`}
              </button>
            ))}
            <input
              type="range"
              aria-label={t("editor.markdown.fontSize")}
              min={MARKDOWN_FONT_SIZE_SLIDER.min}
              max={MARKDOWN_FONT_SIZE_SLIDER.max}
              step={MARKDOWN_FONT_SIZE_SLIDER.step}
              value={style.fontSize ? Number.parseFloat(style.fontSize) : MARKDOWN_FONT_SIZE_SLIDER.unset}
              onChange={(event) => setSize(Number(event.target.value))}
            />
          </div>
          <div role="group" aria-label={t("editor.markdown.fontEffect")}>
            <button type="button" aria-pressed={style.textEffect === "outline"} onClick={() => setStyle({ textEffect: style.textEffect === "outline" ? null : "outline" })}>
              {t("editor.markdown.outline")}
            </button>
            <button type="button" aria-pressed={style.textEffect === "shadow"} onClick={() => setStyle({ textEffect: style.textEffect === "shadow" ? null : "shadow" })}>
              {t("editor.markdown.shadow")}
            </button>
          </div>
          <button type="button" onClick={() => setStyle({ color: null, backgroundColor: null, fontSize: null, textEffect: null })}>
            {t("editor.markdown.clearFontStyle")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
