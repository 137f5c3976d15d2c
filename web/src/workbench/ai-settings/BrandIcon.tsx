// Small marks beside model names: our own simple drawings (a coloured shape
// with an initial), one per provider id of the model catalogue.

type Brand = { color: string; initial: string; shape: "circle" | "square" | "diamond" };

const BRANDS: Readonly<Record<string, Brand>> = {
  openai: { color: "#10a37f", initial: "O", shape: "circle" },
  "openai-codex": { color: "#0f766e", initial: "C", shape: "circle" },
  anthropic: { color: "#c96442", initial: "A", shape: "square" },
  google: { color: "#4285f4", initial: "G", shape: "diamond" },
  deepseek: { color: "#4d6bfe", initial: "D", shape: "circle" },
  xai: { color: "#111111", initial: "X", shape: "square" },
  mistral: { color: "#f7a000", initial: "M", shape: "square" },
  zhipuai: { color: "#3366ff", initial: "Z", shape: "diamond" },
  moonshotai: { color: "#16191e", initial: "K", shape: "circle" },
  qwen: { color: "#615ced", initial: "Q", shape: "diamond" },
  meta: { color: "#0866ff", initial: "L", shape: "circle" },
};

// Model name prefixes that tell the maker when the provider is a gateway.
const MODEL_PREFIXES: readonly [RegExp, string][] = [
  [/^(gpt|o\d|chatgpt|codex)/, "openai"],
  [/^claude/, "anthropic"],
  [/^(gemini|gemma)/, "google"],
  [/^deepseek/, "deepseek"],
  [/^grok/, "xai"],
  [/^(mistral|codestral|pixtral|magistral|devstral)/, "mistral"],
  [/^glm/, "zhipuai"],
  [/^(kimi|moonshot)/, "moonshotai"],
  [/^(qwen|qwq)/, "qwen"],
  [/^(llama|meta-llama)/, "meta"],
];

/** The brand of a model name, ignoring a gateway's "vendor/" prefix; empty when unknown. */
export function brandIdForModel(apiModel: string): string {
  const name = apiModel.trim().toLowerCase().split("/").pop() ?? "";
  return MODEL_PREFIXES.find(([pattern]) => pattern.test(name))?.[1] ?? "";
}

export function BrandIcon({ brandId, size = 16 }: { brandId: string; size?: number }) {
  const brand = BRANDS[brandId];
  const color = brand?.color ?? "currentColor";
  const shape = brand?.shape ?? "circle";
  return (
    <svg className="brand-icon" viewBox="0 0 16 16" width={size} height={size} aria-hidden="true" data-brand={brandId || "generic"}>
      {shape === "circle" && <circle cx="8" cy="8" r="7.5" fill={color} opacity={brand ? 1 : 0.35} />}
      {shape === "square" && <rect x="0.5" y="0.5" width="15" height="15" rx="3.5" fill={color} />}
      {shape === "diamond" && <path d="M8 0.5 15.5 8 8 15.5 0.5 8Z" fill={color} />}
      {brand && (
        <text x="8" y="11.4" textAnchor="middle" fontSize="9" fontWeight="700" fill="#ffffff" fontFamily="system-ui, sans-serif">
          {brand.initial}
        </text>
      )}
    </svg>
  );
}
