import { describe, expect, it } from "vitest";
import { createScrollRatioReporter, publishScrollRatio, subscribeScrollRatio } from "./scroll-sync";

function reporter(resizing = { current: false }) {
  const frames: (() => void)[] = [];
  const reports: number[] = [];
  const report = createScrollRatioReporter((ratio) => reports.push(ratio), () => resizing.current, (run) => frames.push(run));
  const frame = () => frames.splice(0).forEach((run) => run());
  return { report, frame, reports, resizing };
}

describe("shared scroll ratios", () => {
  it("reports the last ratio of a frame once", () => {
    const { report, frame, reports } = reporter();
    report(0.1);
    report(0.2);
    report(0.3);
    frame();
    expect(reports).toEqual([0.3]);
  });

  it.each([
    { next: 0.3019, reported: [0.3] },
    { next: 0.302, reported: [0.3, 0.302] },
    { next: 0.2981, reported: [0.3] },
    { next: 1.5, reported: [0.3, 1] },
  ])("after 0.3 a ratio of $next reports $reported", ({ next, reported }) => {
    const { report, frame, reports } = reporter();
    report(0.3);
    frame();
    report(next);
    frame();
    expect(reports.map((ratio) => Number(ratio.toFixed(4)))).toEqual(reported);
  });

  it("reports nothing while a split is resized, even when the frame comes after the resize began", () => {
    const { report, frame, reports, resizing } = reporter();
    report(0.5);
    resizing.current = true;
    frame();
    report(0.6);
    frame();
    resizing.current = false;
    report(0.7);
    frame();
    expect(reports).toEqual([0.7]);
  });

  it("passes ratios to the other views of the same tab only", () => {
    const heard: [string, number][] = [];
    const me = {};
    const stop = subscribeScrollRatio("/a.md", (ratio, source) => source !== me && heard.push(["a", ratio]));
    const other = subscribeScrollRatio("/b.md", (ratio) => heard.push(["b", ratio]));
    publishScrollRatio("/a.md", 0.4, {});
    publishScrollRatio("/a.md", 0.5, me);
    stop();
    other();
    publishScrollRatio("/a.md", 0.6, {});
    expect(heard).toEqual([["a", 0.4]]);
  });
});
