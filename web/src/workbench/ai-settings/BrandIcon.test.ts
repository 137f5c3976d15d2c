import { describe, expect, it } from "vitest";
import { brandIdForModel } from "./BrandIcon";

describe("brand of a model name", () => {
  it.each([
    ["gpt-4o", "openai"],
    ["o3-mini", "openai"],
    ["claude-sonnet-4", "anthropic"],
    ["anthropic/claude-3.5-sonnet", "anthropic"],
    ["accounts/fireworks/models/deepseek-v3", "deepseek"],
    ["Gemini-2.5-Pro", "google"],
    ["qwen/qwen3-32b", "qwen"],
    ["meta-llama/llama-3.1-405b-instruct", "meta"],
    ["glm-5.2", "zhipuai"],
    ["my-private-model", ""],
    ["", ""],
  ])("%s is %j", (model, brand) => {
    expect(brandIdForModel(model)).toBe(brand);
  });
});
