type Translate = (key: string) => string;

/** A reasoning effort in the interface language; an unknown value is shown as stored. */
export function reasoningEffortText(t: Translate, effort: string | undefined): string {
  if (!effort) return "";
  const key = `settings.reason.${effort}`;
  const text = t(key);
  return text === key ? effort : text;
}
