import { useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";

/** The generic plugin icon, drawn by the interface itself. */
export function PuzzleIcon({ size = 32 }: { size?: number }) {
  return (
    <svg className="plugin-puzzle-icon" viewBox="0 0 24 24" width={size} height={size} aria-hidden="true" data-testid="plugin-puzzle-icon">
      <path
        d="M9 3.5a2 2 0 0 1 4 0V6h4v4h-1.5a2 2 0 0 0 0 4H17v4h-4v-1.5a2 2 0 0 0-4 0V18H5v-4h1.5a2 2 0 0 0 0-4H5V6h4z"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.4"
        strokeLinejoin="round"
      />
    </svg>
  );
}

/**
 * A plugin's own icon. Only data URLs are shown, and only through an image
 * element: an SVG icon may carry script that an inserted element would run.
 */
export function PluginDataIcon({ dataUrl, size = 32 }: { dataUrl: string | null; size?: number }) {
  if (!dataUrl || !dataUrl.startsWith("data:")) return <PuzzleIcon size={size} />;
  return <img className="plugin-icon" src={dataUrl} alt="" width={size} height={size} />;
}

/** The catalogue item's image, or the puzzle icon when there is none or it fails to load (tried again for a new URL). */
export function CatalogPluginIcon({ url, size = 32 }: { url: string | null | undefined; size?: number }) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  if (!url || failedUrl === url) return <PuzzleIcon size={size} />;
  return <img className="plugin-icon" src={url} alt="" width={size} height={size} onError={() => setFailedUrl(url)} />;
}

export function PluginToggle(props: { checked: boolean; disabled?: boolean; onChange: (enabled: boolean) => void; label?: string }) {
  const { t } = useI18n();
  const tooltip = props.label ?? t(props.checked ? "plugins.disable" : "plugins.enable");
  return (
    <label className="plugin-toggle" title={tooltip}>
      <input
        type="checkbox"
        role="switch"
        aria-label={tooltip}
        checked={props.checked}
        disabled={props.disabled}
        onChange={(event) => props.onChange(event.target.checked)}
      />
      <span className="plugin-toggle-track" aria-hidden="true" />
    </label>
  );
}
