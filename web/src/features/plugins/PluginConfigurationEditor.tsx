import { useState } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import {
  configurationFieldKind,
  configurationFieldValue,
  formatJsonValue,
  hasExternalSchemaOnly,
  numberFieldText,
  numberFieldValue,
  parseJsonValue,
  pluginConfigurationStorageKey,
  readPluginConfiguration,
  resetPluginConfiguration,
  sortedConfigurationFields,
  textFieldText,
  withConfigurationValue,
  writePluginConfiguration,
  type PluginConfigurationValues,
} from "./model/configuration";
import type { PluginConfigurationContribution, PluginConfigurationProperty } from "./model/plugin-state";

function PluginConfigurationField(props: {
  name: string;
  property: PluginConfigurationProperty;
  value: unknown;
  disabled: boolean;
  onChange: (value: unknown) => void;
}) {
  const { property, value, disabled } = props;
  const label = property.title || props.name;
  const kind = configurationFieldKind(property);
  let control;
  if (kind === "boolean") {
    control = <input type="checkbox" checked={value === true} disabled={disabled} onChange={(event) => props.onChange(event.target.checked)} />;
  } else if (kind === "enum") {
    const options = (property.enum ?? []).map((entry) => String(entry));
    const shown = textFieldText(value);
    control = (
      <select value={shown} disabled={disabled} onChange={(event) => props.onChange(event.target.value)}>
        {!options.includes(shown) && <option value={shown} hidden />}
        {options.map((option, index) => (
          <option key={option} value={option}>
            {property.enumDescriptions?.[index] ?? option}
          </option>
        ))}
      </select>
    );
  } else if (kind === "number") {
    control = (
      <input
        type="number"
        min={property.minimum}
        max={property.maximum}
        step={property.type === "integer" ? 1 : "any"}
        value={numberFieldText(value)}
        disabled={disabled}
        onChange={(event) => props.onChange(numberFieldValue(event.target.value))}
      />
    );
  } else if (kind === "json") {
    const type = property.type === "array" ? "array" : "object";
    control = (
      <textarea rows={4} value={formatJsonValue(value, type)} disabled={disabled} onChange={(event) => props.onChange(parseJsonValue(event.target.value, type))} />
    );
  } else {
    control = <input type="text" value={textFieldText(value)} disabled={disabled} onChange={(event) => props.onChange(event.target.value)} />;
  }
  return (
    <label className={`plugin-config-field plugin-config-${kind}`} data-property={props.name}>
      <span className="plugin-config-label">{label}</span>
      {control}
      {property.description && <small className="plugin-hint">{property.description}</small>}
    </label>
  );
}

function PluginConfigurationSection(props: {
  storageKey: string;
  configuration: PluginConfigurationContribution;
  workspaceMissing: boolean;
  onReset: () => void;
}) {
  const { t } = useI18n();
  const [values, setValues] = useState<PluginConfigurationValues>(() => readPluginConfiguration(props.storageKey));
  const change = (name: string, value: unknown) => {
    const next = withConfigurationValue(values, name, value);
    setValues(next);
    writePluginConfiguration(props.storageKey, next);
  };
  const { configuration } = props;
  return (
    <section className="plugin-config-section" data-configuration={configuration.id}>
      <div className="plugin-section-heading">
        <h3>{configuration.title || configuration.id}</h3>
        <button type="button" className="plugin-button" onClick={props.onReset}>
          {t("plugins.resetConfiguration")}
        </button>
      </div>
      {props.workspaceMissing && <p className="plugin-hint">{t("plugins.workspaceRequired")}</p>}
      {hasExternalSchemaOnly(configuration) && <p className="plugin-hint">{t("plugins.externalSchemaUnsupported")}</p>}
      {sortedConfigurationFields(configuration).map(([name, property]) => (
        <PluginConfigurationField
          key={name}
          name={name}
          property={property}
          value={configurationFieldValue(values, name, property)}
          disabled={props.workspaceMissing}
          onChange={(value) => change(name, value)}
        />
      ))}
    </section>
  );
}

/** One configuration contribution's form; its values are read again for another plugin, scope or workspace. */
export function PluginConfigurationEditor(props: { pluginId: string; configuration: PluginConfigurationContribution; workspacePath: string | null }) {
  const [generation, setGeneration] = useState(0);
  const storageKey = pluginConfigurationStorageKey(props.pluginId, props.configuration.scope, props.workspacePath);
  return (
    <PluginConfigurationSection
      key={`${storageKey}#${generation}`}
      storageKey={storageKey}
      configuration={props.configuration}
      workspaceMissing={props.configuration.scope === "workspace" && !props.workspacePath}
      onReset={() => {
        resetPluginConfiguration(storageKey);
        setGeneration((value) => value + 1);
      }}
    />
  );
}
