// The side panels of the map: the selected arrow's label and style, and the
// selected hierarchy line's style.
import { useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { clampLineWidth, colourAsHex, shownLineDash, shownLineWidth, type BranchLineStyle, type LineDash } from "./model/line-styles";

export type ArrowRecord = {
  id: string;
  label: string;
  from: string;
  to: string;
  bidirectional?: boolean;
  style?: { stroke?: string; labelColor?: string; strokeWidth?: string | number; strokeDasharray?: string; strokeLinecap?: string };
};

/** Colour, width and solid or dashed: the fields both panels share. */
function StrokeFields({
  colour,
  width,
  dash,
  readonly,
  onColour,
  onWidth,
  onDash,
}: {
  colour: string;
  width: number;
  dash: LineDash;
  readonly: boolean;
  onColour: (colour: string) => void;
  onWidth: (width: number) => void;
  onDash: (dash: LineDash) => void;
}) {
  const { t } = useI18n();
  return (
    <>
      <label>
        {t("mindmap.link.color")}
        <input type="color" value={colour} disabled={readonly} onChange={(event) => onColour(event.target.value)} />
      </label>
      <label>
        {t("mindmap.link.width")}
        <input
          type="number"
          min={1}
          max={6}
          step={1}
          value={width}
          disabled={readonly}
          onChange={(event) => {
            const next = clampLineWidth(event.target.value);
            if (next !== null) onWidth(next);
          }}
        />
      </label>
      <label>
        {t("mindmap.link.lineStyle")}
        <select value={dash} disabled={readonly} onChange={(event) => onDash(event.target.value === "none" ? "none" : "8 4")}>
          <option value="none">{t("mindmap.link.solid")}</option>
          <option value="8 4">{t("mindmap.link.dashed")}</option>
        </select>
      </label>
    </>
  );
}

export function LinkPanel({
  arrow,
  readonly,
  onChange,
  onDelete,
}: {
  arrow: ArrowRecord;
  readonly: boolean;
  onChange: (patch: Partial<ArrowRecord>) => void;
  onDelete: () => void;
}) {
  const { t } = useI18n();
  const [label, setLabel] = useState(arrow.label);
  const style = arrow.style ?? {};
  const applyLabel = () => {
    if (label !== arrow.label) onChange({ label });
  };
  return (
    <aside className="mindmap-panel" aria-label={t("mindmap.link.styleAria")}>
      <strong>{t("mindmap.link.styleTitle")}</strong>
      <label>
        {t("mindmap.link.label")}
        <input
          type="text"
          value={label}
          disabled={readonly}
          onChange={(event) => setLabel(event.target.value)}
          onBlur={applyLabel}
          onKeyDown={(event) => {
            if (event.key === "Enter") applyLabel();
            else if (event.key === "Escape") setLabel(arrow.label);
          }}
        />
      </label>
      <StrokeFields
        colour={colourAsHex(style.stroke)}
        width={shownLineWidth(style.strokeWidth)}
        dash={shownLineDash(style.strokeDasharray)}
        readonly={readonly}
        onColour={(colour) => onChange({ style: { ...style, stroke: colour, labelColor: colour } })}
        onWidth={(width) => onChange({ style: { ...style, strokeWidth: width } })}
        onDash={(dash) => onChange({ style: { ...style, strokeDasharray: dash } })}
      />
      <label>
        <input type="checkbox" checked={arrow.bidirectional === true} disabled={readonly} onChange={(event) => onChange({ bidirectional: event.target.checked })} />
        {t("mindmap.link.bidirectional")}
      </label>
      <button type="button" className="danger" disabled={readonly} onClick={onDelete}>
        {t("mindmap.link.remove")}
      </button>
    </aside>
  );
}

export function BranchLinePanel({
  topic,
  style,
  readonly,
  onChange,
}: {
  topic: string;
  style: BranchLineStyle;
  readonly: boolean;
  onChange: (style: BranchLineStyle) => void;
}) {
  const { t } = useI18n();
  return (
    <aside className="mindmap-panel" aria-label={t("mindmap.branch.styleAria")}>
      <strong>{t("mindmap.branch.styleTitle")}</strong>
      <span>{t("mindmap.branch.target", { topic })}</span>
      <StrokeFields
        colour={colourAsHex(style.stroke)}
        width={style.strokeWidth}
        dash={style.strokeDasharray}
        readonly={readonly}
        onColour={(stroke) => onChange({ ...style, stroke })}
        onWidth={(strokeWidth) => onChange({ ...style, strokeWidth })}
        onDash={(strokeDasharray) => onChange({ ...style, strokeDasharray })}
      />
    </aside>
  );
}
