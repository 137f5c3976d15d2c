// The model picker's options, search and width. No React here.
import type { AiConfiguredModel, AiConfiguredProvider } from "../../../workbench/ai-settings/model/model";

export const MODEL_MENU_MIN_WIDTH_PX = 340;
export const MODEL_MENU_MAX_WIDTH_PX = 720;

export type ModelMenuOption = {
  providerId: string;
  modelId: string;
  providerName: string;
  label: string;
  thinkingLevel: string;
  searchText: string;
};

/** Text units of the menu's width rule: 1.6 for each character above U+00FF, 1 for the others. */
export function modelMenuTextUnits(text: string): number {
  let units = 0;
  for (const char of text) units += (char.codePointAt(0) ?? 0) > 0xff ? 1.6 : 1;
  return units;
}

function modelLabel(model: Pick<AiConfiguredModel, "displayName" | "apiModel">): string {
  return model.displayName.trim() || model.apiModel.trim() || "model";
}

export function modelMenuOptions(providers: readonly AiConfiguredProvider[]): ModelMenuOption[] {
  return providers.flatMap((provider) =>
    provider.models.map((model) => ({
      providerId: provider.id,
      modelId: model.id,
      providerName: provider.name,
      label: modelLabel(model),
      thinkingLevel: model.thinking ? model.thinkingLevel : "",
      searchText: [provider.name, model.displayName, model.apiModel].join(" ").toLowerCase(),
    })),
  );
}

export function filterModelMenuOptions(options: readonly ModelMenuOption[], search: string): ModelMenuOption[] {
  const needle = search.trim().toLowerCase();
  return needle ? options.filter((option) => option.searchText.includes(needle)) : [...options];
}

/** 148 + 7.4 per unit of the widest line, rounded up and clamped to 340..720 pixels. */
export function modelMenuWidth(
  options: readonly Pick<ModelMenuOption, "label" | "thinkingLevel" | "providerName">[],
  searchPlaceholder: string,
  addLabel: string,
): number {
  let units = Math.max(modelMenuTextUnits(searchPlaceholder), modelMenuTextUnits(addLabel) + 2);
  for (const option of options) {
    units = Math.max(
      units,
      modelMenuTextUnits(option.label) + modelMenuTextUnits(option.thinkingLevel) + 3,
      modelMenuTextUnits(option.providerName),
    );
  }
  const width = Math.ceil(148 + 7.4 * units);
  return Math.min(MODEL_MENU_MAX_WIDTH_PX, Math.max(MODEL_MENU_MIN_WIDTH_PX, width));
}
