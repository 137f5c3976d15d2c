// Diagrams of "mermaid" code blocks. The library loads on first use and is
// initialised once per theme; every render carries a running id, and a
// newer change voids an older result.
export const MERMAID_RENDER_DELAY_MS = 80;
export const MERMAID_RENDER_ERROR_CLASS = "markdown-mermaid-render-error";
const MERMAID_FONT = "Segoe UI, Microsoft YaHei UI, sans-serif";

type MermaidApi = {
  initialize: (config: Record<string, unknown>) => void;
  render: (id: string, text: string) => Promise<{ svg: string }>;
};

let library: Promise<MermaidApi> | null = null;
let initialisedTheme: string | null = null;
let nextId = 0;

/** The diagram theme for the interface theme: "dark" for "deep", else "default". */
export function mermaidThemeFor(interfaceTheme: string | null): "dark" | "default" {
  return interfaceTheme === "deep" ? "dark" : "default";
}

export function isMermaidLanguage(language: unknown): boolean {
  return typeof language === "string" && language.trim().toLowerCase() === "mermaid";
}

function currentInterfaceTheme(): string | null {
  return typeof document === "undefined" ? null : document.documentElement.getAttribute("data-theme");
}

async function mermaidFor(theme: "dark" | "default"): Promise<MermaidApi> {
  library ??= import("mermaid").then((module) => module.default as unknown as MermaidApi);
  const api = await library;
  if (initialisedTheme !== theme) {
    api.initialize({
      startOnLoad: false,
      securityLevel: "strict",
      suppressErrorRendering: true,
      theme,
      fontFamily: MERMAID_FONT,
      flowchart: { htmlLabels: false },
    });
    initialisedTheme = theme;
  }
  return api;
}

/** Renders a diagram's text to SVG markup; throws on a syntax error. */
export async function renderMermaidDiagram(text: string): Promise<string> {
  const api = await mermaidFor(mermaidThemeFor(currentInterfaceTheme()));
  nextId += 1;
  const id = `brackwen-mermaid-${nextId}`;
  try {
    return (await api.render(id, text)).svg;
  } finally {
    document.getElementById(id)?.remove();
    document.getElementById(`d${id}`)?.remove();
  }
}
