import type { ReactNode } from "react";

/** The folder icon of the explorer, which a plugin container without an icon of its own shows too. */
export const EXPLORER_ICON_PATH = "M2 4h5l1.5 1.5H14V13H2z";

/** A 16-pixel outline icon of the frame, drawn from one SVG path. */
export function FrameIcon({ path }: { path: string }) {
  return (
    <svg className="icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <path d={path} fill="none" stroke="currentColor" strokeWidth="1.3" />
    </svg>
  );
}

/** A button of the activity bar, pressed while its view is shown. */
export function ActivityButton(props: { title: string; active: boolean; onClick: () => void; className?: string; children: ReactNode }) {
  return (
    <button
      type="button"
      className={`activity-button${props.className ? ` ${props.className}` : ""}${props.active ? " active" : ""}`}
      title={props.title}
      aria-label={props.title}
      aria-pressed={props.active}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}
