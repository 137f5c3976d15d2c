// The program version baked into the page by the web build.
declare const __BRACKWEN_APP_VERSION__: string;

export const APP_VERSION: string = typeof __BRACKWEN_APP_VERSION__ === "string" ? __BRACKWEN_APP_VERSION__ : "";
