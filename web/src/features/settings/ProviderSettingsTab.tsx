import { useI18n } from "../../shared/i18n/I18nProvider";
import { BrandIcon, brandIdForModel } from "../../workbench/ai-settings/BrandIcon";
import { formatCatalogEntryMeta } from "../../workbench/ai-settings/model/catalog/search";
import {
  formatModelTestStatus,
  formatProviderModelFetchStatus,
  modelDisplayName,
  modelExpansionKey,
  modelTestStatusClass,
  providerFetchBlocker,
  sendsKeyInClear,
} from "../../workbench/ai-settings/model/editor-model";
import {
  AI_PROVIDER_TYPES,
  AI_REASONING_EFFORTS,
  type AiConfiguredModel,
  type AiConfiguredProvider,
  DEEPSEEK_API_BASE_URL,
  getSelectedAiModel,
  getSelectedAiProvider,
  readTokenCount,
} from "../../workbench/ai-settings/model/model";
import type { SettingsDraftState } from "./model/draft";
import type { ProviderEditor } from "./useProviderEditor";
import { orderDragClasses, type OrderDrag, type OrderItem } from "./useSettingsOrderDrag";
import type { PointerEvent as ReactPointerEvent, ReactNode } from "react";

const CATALOG_RESULT_LIMIT = 8;

type TabProps = {
  state: SettingsDraftState;
  editor: ProviderEditor;
  loading: boolean;
  orderDrag: OrderDrag | null;
  startOrderDrag: (event: ReactPointerEvent<HTMLElement>, item: OrderItem) => void;
};

/** The provider tab: the active model, one card per provider and one per model. */
export function ProviderSettingsTab(props: TabProps) {
  const { t } = useI18n();
  const { draft } = props.state;
  const selectedProvider = getSelectedAiProvider(draft);
  const selectedModel = getSelectedAiModel(draft);
  return (
    <div className="settings-providers">
      <div className="settings-active-model">
        <span className="settings-field-label">{t("settings.activeModel")}</span>
        {selectedModel ? (
          <>
            <BrandIcon brandId={brandIdForModel(selectedModel.apiModel)} />
            <strong>{modelDisplayName(selectedModel)}</strong>
            <span className="settings-muted">{selectedProvider?.name}</span>
            <span className="settings-muted">{t(`settings.reason.${draft.reasoningEffort}`)}</span>
          </>
        ) : (
          <span>{t("settings.model.none")}</span>
        )}
      </div>
      <div className="settings-toolbar">
        <h3>{t("settings.providers")}</h3>
        <button type="button" onClick={props.editor.addProvider}>
          {t("settings.provider.add")}
        </button>
      </div>
      {draft.providers.map((provider) => (
        <ProviderCard key={provider.id} {...props} provider={provider} only={draft.providers.length === 1} />
      ))}
    </div>
  );
}

function ProviderCard(props: TabProps & { provider: AiConfiguredProvider; only: boolean }) {
  const { t, localizeError } = useI18n();
  const { provider, editor, state, loading } = props;
  const expanded = editor.expandedProviders[provider.id] === true;
  const item: OrderItem = { type: "provider", providerId: provider.id };
  const active = state.draft.selectedProviderId === provider.id;
  const fetchStatus = editor.fetchStatuses[provider.id];
  const fetchBlocked = providerFetchBlocker(provider) !== null;
  const query = editor.catalogQueries[provider.id] ?? "";
  const update = (change: Partial<AiConfiguredProvider>) => editor.updateProvider(provider.id, change);
  return (
    <section
      className={`settings-card provider-card${active ? " active" : ""}${orderDragClasses(props.orderDrag, item)}`}
      data-settings-order-type="provider"
      data-settings-provider-id={provider.id}
      aria-label={provider.name}
    >
      <CardHeader
        kind="provider"
        only={props.only}
        expanded={expanded}
        onStartDrag={(event) => props.startOrderDrag(event, item)}
        onToggle={() => editor.toggleProviderExpanded(provider.id)}
        onSelect={() => editor.selectModel(provider.id, provider.models[0].id)}
        onRemove={() => editor.removeProvider(provider.id)}
      >
        <strong>{provider.name}</strong>
        <span className="settings-muted">{provider.type}</span>
        <span className="settings-muted">{t("settings.provider.modelCount", { count: provider.models.length })}</span>
      </CardHeader>
      {expanded && (
        <div className="settings-card-body">
          <div className="settings-grid">
            <TextField label={t("settings.provider.name")} value={provider.name} onChange={(name) => update({ name })} />
            <label className="settings-field">
              <span className="settings-field-label">{t("settings.provider.type")}</span>
              <select value={provider.type} onChange={(event) => update({ type: event.currentTarget.value as AiConfiguredProvider["type"] })}>
                {AI_PROVIDER_TYPES.map((type) => (
                  <option key={type} value={type}>
                    {type}
                  </option>
                ))}
              </select>
            </label>
            <TextField
              label={t("settings.base")}
              value={provider.baseUrl}
              placeholder={DEEPSEEK_API_BASE_URL}
              onChange={(baseUrl) => update({ baseUrl })}
              note={sendsKeyInClear(provider.baseUrl, provider.auth) ? t("settings.provider.insecureKeyWarning") : undefined}
              noteClass="settings-warning"
            />
            <TextField
              label={t("settings.key")}
              type="password"
              value={provider.auth}
              placeholder={t("settings.apiKey.placeholder")}
              onChange={(auth) => update({ auth })}
            />
            <TextField
              label={t("settings.provider.proxy")}
              value={provider.proxyUrl}
              placeholder="http://127.0.0.1:8080"
              onChange={(proxyUrl) => update({ proxyUrl })}
              note={t("settings.provider.notUsedHint")}
            />
            <label className="settings-field settings-field-wide">
              <span className="settings-field-label">{t("settings.provider.headers")}</span>
              <textarea
                rows={3}
                value={provider.customHeaders}
                placeholder='{"anthropic-beta":"interleaved-thinking"}'
                onChange={(event) => update({ customHeaders: event.currentTarget.value })}
              />
              <span className="settings-note">{t("settings.provider.notUsedHint")}</span>
            </label>
          </div>
          <div className="settings-toolbar">
            <h4>{t("settings.models", { count: provider.models.length })}</h4>
            <button
              type="button"
              disabled={fetchStatus?.kind === "fetching" || loading || fetchBlocked}
              title={fetchBlocked ? t("settings.model.fetchDisabled") : undefined}
              onClick={() => void editor.fetchProviderModels(provider.id)}
            >
              {t("settings.model.fetch")}
            </button>
            <button type="button" onClick={() => editor.addModel(provider.id)}>
              {t("settings.model.add")}
            </button>
            {fetchStatus && (
              <span className={`settings-status${fetchStatus.kind === "error" ? " error" : ""}`} role="status">
                {formatProviderModelFetchStatus(fetchStatus, t, localizeError)}
              </span>
            )}
          </div>
          <div className="settings-catalog">
            <input
              type="search"
              aria-label={t("settings.model.catalogSearch")}
              placeholder={t("settings.model.catalogPlaceholder")}
              value={query}
              onChange={(event) => editor.updateModelCatalogQuery(provider.id, event.currentTarget.value)}
            />
            {query.trim() !== "" && (
              <ul className="settings-catalog-results" aria-label={t("settings.model.catalogResults")}>
                {!editor.catalog ? (
                  <li className="settings-empty">{editor.catalogLoading ? t("settings.model.catalogLoading") : t("settings.model.catalogEmpty")}</li>
                ) : (
                  <CatalogResults provider={provider} query={query} editor={editor} />
                )}
              </ul>
            )}
          </div>
          {provider.models.map((model) => (
            <ModelCard key={model.id} {...props} model={model} onlyModel={provider.models.length === 1} />
          ))}
        </div>
      )}
    </section>
  );
}

function CatalogResults({ provider, query, editor }: { provider: AiConfiguredProvider; query: string; editor: ProviderEditor }) {
  const { t } = useI18n();
  const results = editor.catalog?.searchModelCatalog(query, CATALOG_RESULT_LIMIT) ?? [];
  if (results.length === 0) return <li className="settings-empty">{t("settings.model.catalogEmpty")}</li>;
  return results.map((record) => (
    <li key={`${record.providerId}/${record.id}`}>
      <button type="button" className="settings-catalog-result" onClick={() => editor.addCatalogModel(provider.id, record)}>
        <BrandIcon brandId={record.providerId} />
        <strong>{record.name || record.id}</strong>
        <span className="settings-muted">{record.id}</span>
        <span className="settings-muted">{record.providerName}</span>
        <span className="settings-muted">{formatCatalogEntryMeta(record, t)}</span>
      </button>
    </li>
  ));
}

function ModelCard(props: TabProps & { provider: AiConfiguredProvider; model: AiConfiguredModel; onlyModel: boolean }) {
  const { t, localizeError } = useI18n();
  const { provider, model, editor, state, loading } = props;
  const key = modelExpansionKey(provider.id, model.id);
  const expanded = editor.expandedModels[key] === true;
  const item: OrderItem = { type: "model", providerId: provider.id, modelId: model.id };
  const selected = state.draft.selectedProviderId === provider.id && state.draft.selectedModelId === model.id;
  const testStatus = state.modelTests[key];
  const name = model.apiModel.trim() || model.id;
  const testing = state.testingKey === key;
  const update = (change: Partial<AiConfiguredModel>) => editor.updateModel(provider.id, model.id, change);
  const numberField = (label: string, field: "contextTokenLimit" | "contextTokenLimitForMaxMode" | "maxOutputTokens") => (
    <label className="settings-field">
      <span className="settings-field-label">{label}</span>
      <input
        type="number"
        min={0}
        value={model[field]}
        onChange={(event) => update({ [field]: readTokenCount(event.currentTarget.value, model[field]) })}
      />
    </label>
  );
  const flag = (label: string, field: "supportsAgent" | "supportsImages" | "supportsCmdK" | "supportsFastApply" | "thinking" | "defaultOn") => (
    <label className="settings-check">
      <input type="checkbox" checked={model[field]} onChange={(event) => update({ [field]: event.currentTarget.checked })} />
      {label}
    </label>
  );
  return (
    <section
      className={`settings-card model-card${selected ? " active" : ""}${orderDragClasses(props.orderDrag, item)}`}
      data-settings-order-type="model"
      data-settings-provider-id={provider.id}
      data-settings-model-id={model.id}
      aria-label={modelDisplayName(model)}
    >
      <CardHeader
        kind="model"
        only={props.onlyModel}
        expanded={expanded}
        onStartDrag={(event) => props.startOrderDrag(event, item)}
        onToggle={() => editor.toggleModelExpanded(key)}
        onSelect={() => editor.selectModel(provider.id, model.id)}
        onRemove={() => editor.removeModel(provider.id, model.id)}
        action={
          <button
            type="button"
            className="settings-test"
            disabled={state.testingKey !== null || loading || model.apiModel.trim() === ""}
            onClick={() => void editor.testModel(provider.id, model.id)}
          >
            {t(testing ? "settings.model.testing" : "settings.model.test", { model: name })}
          </button>
        }
      >
        <BrandIcon brandId={brandIdForModel(model.apiModel)} />
        <strong>{modelDisplayName(model)}</strong>
        <span className="settings-muted">{t(`settings.reason.${model.thinkingLevel}`)}</span>
      </CardHeader>
      {testStatus && (
        <div className={`settings-test-status ${modelTestStatusClass(testStatus)}`} role="status">
          {formatModelTestStatus(testStatus, t, localizeError)}
        </div>
      )}
      {expanded && (
        <div className="settings-card-body">
          <div className="settings-grid">
            <TextField
              label={t("settings.model.api")}
              value={model.apiModel}
              placeholder={t("settings.model.placeholder")}
              onChange={(apiModel) => update({ apiModel })}
            />
            <TextField
              label={t("settings.model.display")}
              value={model.displayName}
              placeholder={model.apiModel}
              onChange={(displayName) => update({ displayName })}
            />
            <label className="settings-field">
              <span className="settings-field-label">{t("settings.reason")}</span>
              <select
                value={model.thinkingLevel}
                onChange={(event) => update({ thinkingLevel: event.currentTarget.value as AiConfiguredModel["thinkingLevel"] })}
              >
                {model.reasoningOptions.map((effort) => (
                  <option key={effort} value={effort}>
                    {t(`settings.reason.${effort}`)}
                  </option>
                ))}
              </select>
            </label>
            {numberField(t("settings.model.context"), "contextTokenLimit")}
            {numberField(t("settings.model.contextMax"), "contextTokenLimitForMaxMode")}
            {numberField(t("settings.model.output"), "maxOutputTokens")}
          </div>
          <fieldset className="settings-checks">
            <legend>{t("settings.model.capabilities")}</legend>
            {flag(t("settings.model.agent"), "supportsAgent")}
            {flag(t("settings.model.images"), "supportsImages")}
            {flag(t("settings.model.cmdk"), "supportsCmdK")}
            {flag(t("settings.model.fast"), "supportsFastApply")}
            {flag(t("settings.model.thinking"), "thinking")}
            {flag(t("settings.model.defaultOn"), "defaultOn")}
            <label className="settings-check">
              <input
                type="checkbox"
                checked={model.subagentPreferred}
                onChange={(event) => editor.updateSubagentPreferredModel(provider.id, model.id, event.currentTarget.checked)}
              />
              {t("settings.model.subagentPreferred")}
            </label>
          </fieldset>
          <fieldset className="settings-checks">
            <legend>{t("settings.model.reasoningOptions")}</legend>
            {AI_REASONING_EFFORTS.map((effort) => (
              <label className="settings-check" key={effort}>
                <input
                  type="checkbox"
                  checked={model.reasoningOptions.includes(effort)}
                  onChange={(event) => editor.updateModelReasoningOption(provider.id, model.id, effort, event.currentTarget.checked)}
                />
                {t(`settings.reason.${effort}`)}
              </label>
            ))}
          </fieldset>
          <label className="settings-field settings-field-wide">
            <span className="settings-field-label">{t("settings.model.tooltip")}</span>
            <textarea
              rows={2}
              value={model.tooltipMarkdown}
              placeholder="**Model name**<br/>Short description"
              onChange={(event) => update({ tooltipMarkdown: event.currentTarget.value })}
            />
          </label>
        </div>
      )}
    </section>
  );
}

/** The header of a provider or model card: reorder handle, expander, title, an optional action and removal. */
function CardHeader(props: {
  kind: "provider" | "model";
  only: boolean;
  expanded: boolean;
  onStartDrag: (event: ReactPointerEvent<HTMLElement>) => void;
  onToggle: () => void;
  onSelect: () => void;
  onRemove: () => void;
  action?: ReactNode;
  children: ReactNode;
}) {
  const { t } = useI18n();
  const keys = `settings.${props.kind}`;
  return (
    <header className="settings-card-header">
      <button
        type="button"
        className="settings-order-handle"
        aria-label={t(`${keys}.reorder`)}
        title={t(`${keys}.reorder`)}
        disabled={props.only}
        onPointerDown={props.onStartDrag}
      >
        ⋮⋮
      </button>
      <button
        type="button"
        className="settings-expand"
        aria-expanded={props.expanded}
        aria-label={t(props.expanded ? `${keys}.collapse` : `${keys}.expand`)}
        onClick={props.onToggle}
      >
        {props.expanded ? "▾" : "▸"}
      </button>
      <button type="button" className="settings-card-title" onClick={props.onSelect}>
        {props.children}
      </button>
      {props.action}
      <button
        type="button"
        className="settings-remove"
        aria-label={t(`${keys}.remove`)}
        title={t(`${keys}.remove`)}
        disabled={props.only}
        onClick={props.onRemove}
      >
        ×
      </button>
    </header>
  );
}

export function TextField(props: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  type?: "text" | "password" | "url";
  note?: string;
  noteClass?: string;
}) {
  return (
    <label className="settings-field">
      <span className="settings-field-label">{props.label}</span>
      <input
        type={props.type ?? "text"}
        value={props.value}
        placeholder={props.placeholder}
        spellCheck={false}
        autoComplete="off"
        onChange={(event) => props.onChange(event.currentTarget.value)}
      />
      {props.note && <span className={props.noteClass ?? "settings-note"}>{props.note}</span>}
    </label>
  );
}
