/** One record of the built-in model catalogue. */
export type ModelCatalogEntry = {
  providerId: string;
  providerName: string;
  /** The model id used in API calls. */
  id: string;
  name: string;
  family: string;
  /** Tokens of context; null when the catalogue does not know it. */
  context: number | null;
  /** Tokens of output; null when the catalogue does not know it. */
  output: number | null;
  reasoning: boolean;
  /** Effort names the model takes; names other than the six efforts ("none", "default") are ignored. */
  reasoningEfforts: string[];
  toolCall: boolean;
  attachment: boolean;
  inputModalities: string[];
};
