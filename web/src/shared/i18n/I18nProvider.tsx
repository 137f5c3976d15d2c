import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from "react";
import { tellHostInterfaceLanguage } from "../../platform/bridge/hostSettings";
import { formatMessageText, localizeErrorValue } from "./model/format";
import {
  type Locale,
  type MessageParams,
  readInitialLocale,
  type StatusMessage,
  storeLocale,
  translate,
} from "./model/translate";

export type I18nValue = {
  locale: Locale;
  setLocale: (locale: Locale) => void;
  t: (key: string, params?: MessageParams) => string;
  formatMessage: (message: StatusMessage | null | undefined) => string;
  localizeError: (error: unknown) => string;
};

const I18nContext = createContext<I18nValue | null>(null);

export function I18nProvider({ children }: { children: ReactNode }) {
  const [locale, setLocaleState] = useState<Locale>(readInitialLocale);
  const setLocale = useCallback((next: Locale) => {
    setLocaleState(next);
    storeLocale(next);
  }, []);
  // The host's own pages (the one shown when the page keeps crashing) speak
  // the interface language too.
  useEffect(() => {
    void tellHostInterfaceLanguage(locale);
  }, [locale]);
  const value = useMemo<I18nValue>(
    () => ({
      locale,
      setLocale,
      t: (key, params) => translate(locale, key, params),
      formatMessage: (message) => formatMessageText(locale, message),
      localizeError: (error) => localizeErrorValue(locale, error),
    }),
    [locale, setLocale],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (value === null) throw new Error("useI18n must be used inside I18nProvider");
  return value;
}
