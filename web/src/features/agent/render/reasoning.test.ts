import { describe, expect, it } from "vitest";
import { translate, type Locale } from "../../../shared/i18n/model/translate";
import { reasoningEffortText } from "./reasoning";

describe("reasoning effort texts", () => {
  it.each([
    ["zh-CN", "medium", "中"],
    ["zh-CN", "high", "高"],
    ["zh-CN", "xhigh", "超高"],
    ["en-US", "medium", "Medium"],
    ["en-US", "max", "Max"],
    // A value the tables do not know is shown as stored; none is empty.
    ["zh-CN", "turbo", "turbo"],
    ["zh-CN", undefined, ""],
  ] as const)("%s %s reads %j", (locale: Locale, effort, expected) => {
    expect(reasoningEffortText((key) => translate(locale, key), effort)).toBe(expected);
  });
});
