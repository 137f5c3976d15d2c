import { type Dispatch, type RefObject, useCallback, useState } from "react";
import { commands } from "../../platform/bridge";
import { errorText } from "../../shared/i18n/model/translate";
import { loadModelCatalog, type ModelCatalogModule } from "../../workbench/ai-settings/model/catalogLoader";
import {
  addCatalogModel,
  addModel,
  addProvider,
  buildModelImportOptions,
  confirmModelImport,
  type DropPosition,
  filterModelImportOptions,
  modelExpansionKey,
  type ModelImportOption,
  providerFetchBlocker,
  type ProviderModelFetchStatus,
  removeModel,
  removeProvider,
  reorderModel,
  reorderProvider,
  updateModel,
  updateModelReasoningOption,
  updateProvider,
  updateSubagentPreferredModel,
} from "../../workbench/ai-settings/model/editor-model";
import type { ModelCatalogEntry } from "../../workbench/ai-settings/model/catalog/types";
import {
  type AiConfiguredModel,
  type AiConfiguredProvider,
  type AiReasoningEffort,
  type AiSettings,
  withSelectedAiModel,
} from "../../workbench/ai-settings/model/model";
import type { SettingsDraftAction, SettingsDraftState } from "./model/draft";
import type { OrderItem } from "./useSettingsOrderDrag";

export type ModelImportDialogState = {
  providerId: string;
  providerName: string;
  options: ModelImportOption[];
  selectedIds: string[];
  filter: string;
};

/**
 * The provider tab's own state (expansions, catalogue queries, fetch
 * statuses, the import dialog and the loaded catalogue) and its operations,
 * each applied to the panel's latest draft.
 */
export function useProviderEditor(options: {
  latest: RefObject<SettingsDraftState>;
  dispatch: Dispatch<SettingsDraftAction>;
}) {
  const { latest, dispatch } = options;
  const [expandedProviders, setExpandedProviders] = useState<Record<string, true>>({});
  const [expandedModels, setExpandedModels] = useState<Record<string, true>>({});
  const [catalogQueries, setCatalogQueries] = useState<Record<string, string>>({});
  const [fetchStatuses, setFetchStatuses] = useState<Record<string, ProviderModelFetchStatus>>({});
  const [importDialog, setImportDialog] = useState<ModelImportDialogState | null>(null);
  const [catalog, setCatalog] = useState<ModelCatalogModule | null>(null);
  const [catalogLoading, setCatalogLoading] = useState(false);

  const edit = useCallback((update: (draft: AiSettings) => AiSettings) => dispatch({ type: "edit", update }), [dispatch]);
  const expandModel = useCallback((keys: string[]) => {
    if (keys.length) setExpandedModels((previous) => ({ ...previous, ...Object.fromEntries(keys.map((key) => [key, true as const])) }));
  }, []);

  const ensureCatalog = useCallback((): Promise<ModelCatalogModule | null> => {
    setCatalogLoading(true);
    return loadModelCatalog().then(
      (module) => {
        setCatalog(module);
        setCatalogLoading(false);
        return module;
      },
      () => {
        // A catalogue that cannot load leaves the search without results.
        setCatalogLoading(false);
        return null;
      },
    );
  }, []);

  const setFetchStatus = (providerId: string, status: ProviderModelFetchStatus) =>
    setFetchStatuses((previous) => ({ ...previous, [providerId]: status }));

  const fetchProviderModels = useCallback(
    async (providerId: string) => {
      const provider = latest.current.draft.providers.find((p) => p.id === providerId);
      if (!provider) return;
      const blocker = providerFetchBlocker(provider);
      if (blocker) {
        setFetchStatus(providerId, { kind: "error", message: blocker });
        return;
      }
      setFetchStatus(providerId, { kind: "fetching" });
      let reply;
      let module: ModelCatalogModule | null;
      try {
        [reply, module] = await Promise.all([
          commands.aiFetchProviderModels({ baseUrl: provider.baseUrl, apiKey: provider.auth }),
          ensureCatalog(),
        ]);
      } catch (error) {
        setFetchStatus(providerId, { kind: "error", message: errorText(error) });
        return;
      }
      const current = latest.current.draft.providers.find((p) => p.id === providerId) ?? provider;
      const options = buildModelImportOptions(
        (reply.models ?? []).map((model) => model?.id),
        current,
        (id) => module?.findExactModelCatalogEntry(id),
      );
      const normalized = typeof reply.normalizedBaseUrl === "string" ? reply.normalizedBaseUrl : "";
      if (normalized !== "" && normalized !== current.baseUrl) {
        edit((draft) => updateProvider(draft, providerId, { baseUrl: normalized }));
      }
      if (options.length === 0) {
        setFetchStatus(providerId, { kind: "error", message: "Provider /models response did not include model ids" });
        return;
      }
      setImportDialog({
        providerId,
        providerName: current.name,
        options,
        selectedIds: options.filter((option) => !option.alreadyConfigured).map((option) => option.id),
        filter: "",
      });
      setFetchStatus(providerId, { kind: "loaded", count: options.length });
    },
    [edit, ensureCatalog, latest],
  );

  const confirmImport = useCallback(() => {
    const dialog = importDialog;
    if (!dialog) return;
    setImportDialog(null);
    const result = confirmModelImport(latest.current.draft, dialog.providerId, dialog.options, dialog.selectedIds);
    if (result.added === 0) return;
    edit(() => result.settings);
    expandModel(result.expandKeys);
    setFetchStatus(dialog.providerId, { kind: "imported", count: result.added, unmatched: result.unmatched });
  }, [edit, expandModel, importDialog, latest]);

  const toggleModelImportSelection = useCallback((id: string) => {
    setImportDialog((dialog) => {
      if (!dialog || dialog.options.find((o) => o.id === id)?.alreadyConfigured) return dialog;
      const selected = dialog.selectedIds.includes(id);
      return { ...dialog, selectedIds: selected ? dialog.selectedIds.filter((s) => s !== id) : [...dialog.selectedIds, id] };
    });
  }, []);

  const setVisibleModelImportSelection = useCallback((on: boolean) => {
    setImportDialog((dialog) => {
      if (!dialog) return dialog;
      const visible = filterModelImportOptions(dialog.options, dialog.filter)
        .filter((option) => !option.alreadyConfigured)
        .map((option) => option.id);
      const selectedIds = on
        ? [...dialog.selectedIds, ...visible.filter((id) => !dialog.selectedIds.includes(id))]
        : dialog.selectedIds.filter((id) => !visible.includes(id));
      return { ...dialog, selectedIds };
    });
  }, []);

  const updateModelImportQuery = useCallback(
    (filter: string) => setImportDialog((dialog) => (dialog ? { ...dialog, filter } : dialog)),
    [],
  );

  const testModel = useCallback(
    async (providerId: string, modelId: string) => {
      const state = latest.current;
      const provider = state.draft.providers.find((p) => p.id === providerId);
      const model = provider?.models.find((m) => m.id === modelId);
      if (!provider || !model) return;
      const name = model.apiModel.trim() || model.id;
      const key = modelExpansionKey(providerId, modelId);
      const editCounter = state.editCounter + 1;
      const startBaseUrl = provider.baseUrl;
      dispatch({ type: "testStarted", key, model: name });
      try {
        const reply = await commands.aiTestModel({ config: withSelectedAiModel(state.draft, providerId, modelId) });
        dispatch({
          type: "testSettled",
          key,
          editCounter,
          status: { kind: "result", model: name, ok: reply.ok === true, message: String(reply.message ?? "") },
          baseUrl: { providerId, from: startBaseUrl, to: typeof reply.normalizedBaseUrl === "string" ? reply.normalizedBaseUrl : "" },
        });
      } catch (error) {
        dispatch({ type: "testSettled", key, editCounter, status: { kind: "error", model: name, message: errorText(error) } });
      }
    },
    [dispatch, latest],
  );

  const updateModelCatalogQuery = useCallback(
    (providerId: string, query: string) => {
      setCatalogQueries((previous) => ({ ...previous, [providerId]: query }));
      if (query.trim() !== "" && !catalog && !catalogLoading) void ensureCatalog();
    },
    [catalog, catalogLoading, ensureCatalog],
  );

  const addCatalogModelTo = useCallback(
    (providerId: string, record: ModelCatalogEntry) => {
      const result = addCatalogModel(latest.current.draft, providerId, record);
      if (!result.modelId) return;
      edit(() => result.settings);
      expandModel([modelExpansionKey(providerId, result.modelId)]);
      setCatalogQueries((previous) => ({ ...previous, [providerId]: "" }));
    },
    [edit, expandModel, latest],
  );

  const reorder = useCallback(
    (item: OrderItem, target: OrderItem, position: DropPosition) => {
      if (item.type === "provider") edit((draft) => reorderProvider(draft, item.providerId, target.providerId, position));
      else if (target.type === "model") edit((draft) => reorderModel(draft, item.providerId, item.modelId, target.modelId, position));
    },
    [edit],
  );

  return {
    expandedProviders,
    expandedModels,
    catalogQueries,
    fetchStatuses,
    importDialog,
    catalog,
    catalogLoading,
    toggleProviderExpanded: (providerId: string) =>
      setExpandedProviders(({ [providerId]: open, ...rest }) => (open ? rest : { ...rest, [providerId]: true })),
    toggleModelExpanded: (key: string) => setExpandedModels(({ [key]: open, ...rest }) => (open ? rest : { ...rest, [key]: true })),
    addProvider: () => edit(addProvider),
    removeProvider: (providerId: string) => edit((draft) => removeProvider(draft, providerId)),
    updateProvider: (providerId: string, change: Partial<AiConfiguredProvider>) =>
      edit((draft) => updateProvider(draft, providerId, change)),
    addModel: (providerId: string) => edit((draft) => addModel(draft, providerId).settings),
    removeModel: (providerId: string, modelId: string) => edit((draft) => removeModel(draft, providerId, modelId)),
    updateModel: (providerId: string, modelId: string, change: Partial<AiConfiguredModel>) =>
      edit((draft) => updateModel(draft, providerId, modelId, change)),
    selectModel: (providerId: string, modelId: string) => edit((draft) => withSelectedAiModel(draft, providerId, modelId)),
    updateModelReasoningOption: (providerId: string, modelId: string, effort: AiReasoningEffort, on: boolean) =>
      edit((draft) => updateModelReasoningOption(draft, providerId, modelId, effort, on)),
    updateSubagentPreferredModel: (providerId: string, modelId: string, on: boolean) =>
      edit((draft) => updateSubagentPreferredModel(draft, providerId, modelId, on)),
    reorder,
    addCatalogModel: addCatalogModelTo,
    updateModelCatalogQuery,
    fetchProviderModels,
    toggleModelImportSelection,
    setVisibleModelImportSelection,
    updateModelImportQuery,
    confirmModelImport: confirmImport,
    closeModelImportDialog: () => setImportDialog(null),
    testModel,
  };
}

export type ProviderEditor = ReturnType<typeof useProviderEditor>;
