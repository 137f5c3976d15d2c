// Language profiles: which language (and grammar) a file is. Built-in profiles
// plus those contributed by enabled plugin manifests, merged by id.

export type LanguageProfile = {
  id: string;
  name: string;
  extensions: string[];
  filenames: string[];
  source: "builtin" | "manifest";
  manifestId?: string;
  treeSitterGrammar?: string;
};

/** The grammars shipped with the interface. */
export const TREE_SITTER_GRAMMARS = [
  "bash",
  "batch",
  "c",
  "cpp",
  "html",
  "ini",
  "json",
  "powershell",
  "python",
  "rust",
  "toml",
  "xml",
  "yaml",
] as const;
export type TreeSitterGrammar = (typeof TREE_SITTER_GRAMMARS)[number];

export function isTreeSitterGrammar(value: unknown): value is TreeSitterGrammar {
  return typeof value === "string" && (TREE_SITTER_GRAMMARS as readonly string[]).includes(value);
}

function builtin(id: string, name: string, extensions: string[], treeSitterGrammar?: string, filenames: string[] = []): LanguageProfile {
  return { id, name, extensions, filenames, source: "builtin", ...(treeSitterGrammar ? { treeSitterGrammar } : {}) };
}

export const PLAIN_TEXT_LANGUAGE_ID = "plain-text";

export const BUILTIN_LANGUAGE_PROFILES: readonly LanguageProfile[] = [
  builtin("javascript", "JavaScript / TypeScript", [".d.ts", ".d.cts", ".d.mts", ".tsx", ".ts", ".jsx", ".js", ".mjs", ".cjs"]),
  builtin(PLAIN_TEXT_LANGUAGE_ID, "Plain Text", [".txt", ".text", ".log", ".cfg"]),
  builtin("json", "JSON", [".json", ".jsonc"], "json"),
  builtin("yaml", "YAML", [".yaml", ".yml"], "yaml"),
  builtin("html", "HTML", [".html", ".htm"], "html"),
  builtin("batch", "Windows Batch", [".bat", ".cmd"], "batch"),
  builtin("shell", "Shell Script", [".sh", ".bash", ".bashrc", ".zsh", ".zshrc"], "bash"),
  builtin("powershell", "PowerShell", [".ps1", ".psm1", ".psd1"], "powershell"),
  builtin("toml", "TOML", [".toml"], "toml"),
  builtin("ini", "INI", [".ini"], "ini"),
  builtin("c", "C", [".c"], "c"),
  builtin("cpp", "C++", [".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx"], "cpp"),
  builtin("python", "Python", [".py", ".pyw"], "python"),
  builtin("rust", "Rust", [".rs"], "rust"),
  builtin("xml", "XML", [".xml"], "xml"),
  builtin("markdown", "Markdown", [".md", ".markdown", ".mdown"]),
  // Files that are known by their whole name rather than an extension: without
  // these a Makefile or a Dockerfile would open as plain text, and
  // CMakeLists.txt as the ".txt" it ends with.
  builtin("makefile", "Makefile", [".mk", ".mak"], undefined, ["makefile", "gnumakefile"]),
  builtin("dockerfile", "Dockerfile", [".dockerfile"], undefined, ["dockerfile", "containerfile"]),
  builtin("cmake", "CMake", [".cmake"], undefined, ["cmakelists.txt"]),
  builtin("ignore", "Ignore List", [], undefined, [".gitignore", ".dockerignore", ".npmignore", ".eslintignore", ".prettierignore"]),
];

/** A plugin manifest as far as languages go. */
export type LanguageContributingManifest = {
  id: string;
  name?: string;
  enabled?: boolean;
  languages?: unknown;
  contributes?: { languages?: unknown } | null;
};

function normalizeExtension(value: string): string {
  const text = value.trim().toLowerCase();
  return text === "" || text.startsWith(".") ? text : `.${text}`;
}

function normalizedList(values: unknown, normalize: (value: string) => string): string[] {
  if (!Array.isArray(values)) return [];
  const out: string[] = [];
  for (const value of values) {
    if (typeof value !== "string") continue;
    const text = normalize(value);
    if (text !== "" && !out.includes(text)) out.push(text);
  }
  return out;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" ? value.trim() : undefined;
}

function contributedProfile(entry: unknown, manifest: LanguageContributingManifest): LanguageProfile | null {
  if (!entry || typeof entry !== "object") return null;
  const record = entry as Record<string, unknown>;
  const id = text(record.id);
  if (!id) return null;
  const grammar = text(record.treeSitterGrammar) ?? text(record.grammar);
  return {
    id,
    name: text(record.name) ?? manifest.name ?? manifest.id,
    extensions: normalizedList(record.extensions, normalizeExtension),
    filenames: normalizedList(record.filenames, (value) => value.trim().toLowerCase()),
    source: "manifest",
    manifestId: manifest.id,
    ...(grammar ? { treeSitterGrammar: grammar } : {}),
  };
}

function merge(existing: LanguageProfile, added: LanguageProfile): LanguageProfile {
  return {
    ...existing,
    ...added,
    extensions: normalizedList([...existing.extensions, ...added.extensions], normalizeExtension),
    filenames: normalizedList([...existing.filenames, ...added.filenames], (value) => value.trim().toLowerCase()),
    treeSitterGrammar: added.treeSitterGrammar ?? existing.treeSitterGrammar,
  };
}

/** The built-in profiles with every enabled manifest's languages, sorted by name (locale order), then id. */
export function buildLanguageProfiles(manifests: readonly LanguageContributingManifest[] = []): LanguageProfile[] {
  const byId = new Map<string, LanguageProfile>(BUILTIN_LANGUAGE_PROFILES.map((profile) => [profile.id, { ...profile }]));
  for (const manifest of manifests) {
    if (manifest.enabled === false) continue;
    const entries = [
      ...(Array.isArray(manifest.languages) ? manifest.languages : []),
      ...(Array.isArray(manifest.contributes?.languages) ? manifest.contributes.languages : []),
    ];
    for (const entry of entries) {
      const profile = contributedProfile(entry, manifest);
      if (!profile) continue;
      const existing = byId.get(profile.id);
      byId.set(profile.id, existing ? merge(existing, profile) : profile);
    }
  }
  return [...byId.values()].sort((a, b) => {
    const byName = a.name.toLowerCase().localeCompare(b.name.toLowerCase());
    return byName !== 0 ? byName : a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  });
}

const XML_DECLARATION = /^\uFEFF?\s*<\?xml\s+version\s*=\s*["'][^"']*["']/i;

function plainTextProfile(profiles: readonly LanguageProfile[]): LanguageProfile {
  return profiles.find((profile) => profile.id === PLAIN_TEXT_LANGUAGE_ID) ?? BUILTIN_LANGUAGE_PROFILES[1];
}

/** The profile of a file: an XML declaration, then file names, then the longest extension, else plain text. */
export function resolveLanguageProfile(path: string, profiles: readonly LanguageProfile[], content = ""): LanguageProfile {
  if (XML_DECLARATION.test(content)) {
    const xml = profiles.find((profile) => profile.id === "xml");
    if (xml) return xml;
  }
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1).toLowerCase();
  const byName = profiles.find((profile) => profile.filenames.includes(name));
  if (byName) return byName;
  let best: LanguageProfile | null = null;
  let bestLength = 0;
  for (const profile of profiles) {
    for (const extension of profile.extensions) {
      if (extension.length > bestLength && name.endsWith(extension)) {
        best = profile;
        bestLength = extension.length;
      }
    }
  }
  return best ?? plainTextProfile(profiles);
}

export type LanguageFieldValues = { languageId: string; languageName: string; treeSitterGrammar: string | null };

/** A tab's language fields from its profile. */
export function languageFields(profile: LanguageProfile): LanguageFieldValues {
  return { languageId: profile.id, languageName: profile.name, treeSitterGrammar: profile.treeSitterGrammar ?? null };
}

// The profiles the workbench currently resolves against: the built-ins until
// plugin manifests are handed over.
let activeProfiles: LanguageProfile[] = buildLanguageProfiles();

export function activeLanguageProfiles(): readonly LanguageProfile[] {
  return activeProfiles;
}

/** Rebuilds the active profiles from the plugin manifests. */
export function setActiveLanguageManifests(manifests: readonly LanguageContributingManifest[]): void {
  activeProfiles = buildLanguageProfiles(manifests);
}
