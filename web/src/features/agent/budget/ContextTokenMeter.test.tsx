import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { translate } from "../../../shared/i18n/model/translate";
import { ContextTokenMeter } from "./ContextTokenMeter";
import { tokenStats } from "../model/budget/tokens";

const t = (key: string, params?: Record<string, string | number>) => translate("en-US", key, params);

describe("ContextTokenMeter", () => {
  it.each([
    [115200, 128000, true, "324deg", "Context used 90%: 115,200/128,000 tokens. Requests auto-compact before sending at 90%."],
    [114000, 128000, false, "320.625deg", "Context used 89%: 114,000/128,000 tokens. Requests auto-compact before sending at 90%."],
    [10, 128000, false, "10deg", "Context used 0%: 10/128,000 tokens. Requests auto-compact before sending at 90%."],
    [179200, 128000, true, "360deg", "Context used 140%: 179,200/128,000 tokens. Requests auto-compact before sending at 90%."],
  ])("%d of %d", (used, limit, warning, degrees, label) => {
    const { container } = render(<ContextTokenMeter stats={tokenStats(used, limit)} t={t} />);
    const button = container.querySelector("button.agent-context-token-meter") as HTMLButtonElement;
    expect(button.classList.contains("warning")).toBe(warning);
    expect(button.style.getPropertyValue("--agent-context-token-progress")).toBe(degrees);
    expect(button.getAttribute("aria-label")).toBe(label);
  });

  it("draws nothing while hidden", () => {
    const { container } = render(<ContextTokenMeter stats={tokenStats(1, 10)} t={t} hidden />);
    expect(container.innerHTML).toBe("");
  });

  it("shows the compact figures in its tooltip", () => {
    const { container } = render(<ContextTokenMeter stats={tokenStats(950, 128000)} t={t} />);
    expect(container.querySelector("button")!.title).toBe("1% · 0.9K / 128K context used\nAuto-compact at 90%");
  });
});
