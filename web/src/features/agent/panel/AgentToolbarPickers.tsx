// The composer's pickers: mode, file access, model and reasoning effort. One
// is open at a time; a press outside it or Escape closes it.
import { useEffect, useRef, useState } from "react";
import {
  AI_FILE_ACCESS_MODES,
  reasoningOptionsForModel,
  getSelectedAiModel,
  type AiFileAccessMode,
  type AiReasoningEffort,
  type AiSettings,
} from "../../../workbench/ai-settings/model/model";
import { reasoningEffortText } from "../render/reasoning";
import { filterModelMenuOptions, modelMenuOptions, modelMenuWidth } from "./modelMenu";

type Translate = (key: string, params?: Record<string, string | number>) => string;

export const CHAT_MODE_OPTIONS = ["agent", "plan", "ask"] as const;
export type ChatMode = (typeof CHAT_MODE_OPTIONS)[number];

type PickerName = "mode" | "fileAccess" | "model" | "reasoning";

const FILE_ACCESS_TEXTS: Record<AiFileAccessMode, { label: string; tooltip: string }> = {
  strictApproval: { label: "settings.fileAccess.strictApproval", tooltip: "settings.fileAccess.strictApproval.tooltip" },
  workspaceLimited: { label: "settings.fileAccess.workspaceLimited", tooltip: "settings.fileAccess.workspaceLimited.tooltip" },
  externalFullAccess: { label: "settings.fileAccess.externalFullAccess", tooltip: "settings.fileAccess.externalFullAccess.tooltip" },
};

export function AgentToolbarPickers(props: {
  settings: AiSettings;
  updateSettings: (settings: AiSettings) => void;
  selectModel: (providerId: string, modelId: string) => void;
  openSettings: () => void;
  mode: ChatMode;
  setMode: (mode: ChatMode) => void;
  confirm: (text: string) => boolean | Promise<boolean>;
  t: Translate;
}) {
  const { settings, t } = props;
  const [open, setOpen] = useState<PickerName | null>(null);
  const [search, setSearch] = useState("");
  const root = useRef<HTMLDivElement>(null);
  const selectedRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      if (event.target instanceof Node && root.current?.contains(event.target)) return;
      setOpen(null);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(null);
    };
    window.addEventListener("pointerdown", onPointerDown);
    window.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("pointerdown", onPointerDown);
      window.removeEventListener("keydown", onKeyDown);
    };
  }, [open]);

  // The selected model sits in the middle of the list when the menu opens.
  useEffect(() => {
    if (open === "model") selectedRef.current?.scrollIntoView?.({ block: "center" });
  }, [open]);

  const toggle = (name: PickerName) => setOpen((current) => (current === name ? null : name));
  const chooseFileAccess = async (mode: AiFileAccessMode) => {
    setOpen(null);
    if (mode === "externalFullAccess" && settings.fileAccessMode !== mode && !(await props.confirm(t("settings.fileAccess.confirmFullAccess")))) return;
    props.updateSettings({ ...settings, fileAccessMode: mode });
  };
  const options = modelMenuOptions(settings.providers);
  const shown = filterModelMenuOptions(options, search);
  const model = getSelectedAiModel(settings);
  const efforts = model ? reasoningOptionsForModel(model) : reasoningOptionsForModel({ reasoningOptions: [] });
  const selectedOption = options.find((option) => option.providerId === settings.selectedProviderId && option.modelId === settings.selectedModelId);

  return (
    <div className="agent-toolbar-pickers" ref={root}>
      <div className="agent-picker">
        <button type="button" className="agent-picker-button agent-mode-button" aria-haspopup="menu" aria-expanded={open === "mode"} aria-label={t("ai.mode")} onClick={() => toggle("mode")}>
          {t(`ai.mode.${props.mode}`)}
        </button>
        {open === "mode" && (
          <div className="agent-picker-menu" role="menu">
            {CHAT_MODE_OPTIONS.map((mode) => (
              <button key={mode} type="button" role="menuitemradio" aria-checked={mode === props.mode} title={t(`ai.mode.${mode}.tooltip`)} onClick={() => { props.setMode(mode); setOpen(null); }}>
                {t(`ai.mode.${mode}`)}
              </button>
            ))}
          </div>
        )}
      </div>
      <div className="agent-picker">
        <button type="button" className="agent-picker-button agent-file-access-button" aria-haspopup="menu" aria-expanded={open === "fileAccess"} aria-label={t("settings.fileAccess")} data-mode={settings.fileAccessMode} onClick={() => toggle("fileAccess")}>
          {t(FILE_ACCESS_TEXTS[settings.fileAccessMode].label)}
        </button>
        {open === "fileAccess" && (
          <div className="agent-picker-menu" role="menu">
            {AI_FILE_ACCESS_MODES.map((mode) => (
              <button key={mode} type="button" role="menuitemradio" data-mode={mode} aria-checked={mode === settings.fileAccessMode} title={t(FILE_ACCESS_TEXTS[mode].tooltip)} onClick={() => void chooseFileAccess(mode)}>
                {t(FILE_ACCESS_TEXTS[mode].label)}
              </button>
            ))}
          </div>
        )}
      </div>
      <div className="agent-picker">
        <button type="button" className="agent-picker-button agent-model-button" aria-haspopup="menu" aria-expanded={open === "model"} aria-label={t("ai.modelPicker")} onClick={() => toggle("model")}>
          {selectedOption?.label ?? t("ai.modelPicker")}
        </button>
        {open === "model" && (
          <div className="agent-picker-menu agent-model-menu" role="menu" style={{ width: modelMenuWidth(options, t("ai.modelSearch"), t("ai.modelAdd")) }}>
            <input className="agent-model-search" aria-label={t("ai.modelSearch")} placeholder={t("ai.modelSearch")} value={search} onChange={(event) => setSearch(event.target.value)} autoFocus />
            <div className="agent-model-options">
              {shown.length === 0 && <div className="agent-model-none">{t("ai.modelNone")}</div>}
              {shown.map((option) => {
                const selected = option === selectedOption;
                return (
                  <button
                    key={`${option.providerId}/${option.modelId}`}
                    ref={selected ? selectedRef : undefined}
                    type="button"
                    role="menuitemradio"
                    aria-checked={selected}
                    onClick={() => {
                      props.selectModel(option.providerId, option.modelId);
                      setSearch("");
                      setOpen(null);
                    }}
                  >
                    <span className="agent-model-label">{option.label}</span>
                    {option.thinkingLevel && <span className="agent-model-thinking">{reasoningEffortText(t, option.thinkingLevel)}</span>}
                    <span className="agent-model-provider">{option.providerName}</span>
                  </button>
                );
              })}
            </div>
            <button type="button" className="agent-model-add" onClick={() => { setOpen(null); props.openSettings(); }}>
              {t("ai.modelAdd")}
            </button>
          </div>
        )}
      </div>
      <div className="agent-picker">
        <button type="button" className="agent-picker-button agent-reasoning-button" aria-haspopup="menu" aria-expanded={open === "reasoning"} aria-label={t("ai.reasoning")} onClick={() => toggle("reasoning")}>
          {reasoningEffortText(t, settings.reasoningEffort)}
        </button>
        {open === "reasoning" && (
          <div className="agent-picker-menu" role="menu">
            {efforts.map((effort: AiReasoningEffort) => (
              <button key={effort} type="button" role="menuitemradio" aria-checked={effort === settings.reasoningEffort} onClick={() => { props.updateSettings({ ...settings, reasoningEffort: effort }); setOpen(null); }}>
                {reasoningEffortText(t, effort)}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
