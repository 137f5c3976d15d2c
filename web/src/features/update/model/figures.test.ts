import { describe, expect, it } from "vitest";
import type { UpdateState } from "./checker";
import {
  formatBytes,
  formatSpeed,
  isUpdateCheckMenuDisabled,
  isUpdateDialogVisible,
  showsWebsiteHint,
  updateDetailsText,
  updatePercent,
} from "./figures";

describe("updatePercent", () => {
  it.each<[number, number | null, number]>([
    [50, null, 0],
    [50, 0, 0],
    [50, -5, 0],
    [1, 3, 33],
    [2, 3, 67],
    [1, 200, 1],
    [1, 201, 0],
    [500, 100, 100],
    [-10, 100, 0],
  ])("%d of %s is %d", (downloaded, total, percent) => {
    expect(updatePercent(downloaded, total)).toBe(percent);
  });
});

describe("byte and speed texts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [5 * 1048576 + 104858, "5.1 MB"],
  ])("%d bytes", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
  it.each([
    [0, "0.0 kB/s"],
    [2048, "2.0 kB/s"],
    [1536.4, "1.5 kB/s"],
  ])("%d bytes per second", (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });
});

const states: Record<UpdateState["type"], UpdateState> = {
  idle: { type: "idle" },
  checking: { type: "checking" },
  upToDate: { type: "upToDate" },
  unavailable: { type: "unavailable" },
  available: { type: "available", version: "0.6.3", currentVersion: "0.6.2", notes: "Faster." },
  portableAvailable: {
    type: "portableAvailable",
    version: "0.6.3",
    currentVersion: "0.6.2",
    notes: "",
    downloadUrl: "https://brackwen.example/",
  },
  downloading: { type: "downloading", version: "0.6.3", notes: "Faster.", downloaded: 1, total: 2, bytesPerSecond: 0 },
  ready: { type: "ready", version: "0.6.3", notes: "Faster." },
  error: { type: "error", message: "Update request timed out" },
};

describe("per state", () => {
  it.each(Object.keys(states) as UpdateState["type"][])("%s", (type) => {
    const state = states[type];
    expect(isUpdateDialogVisible(state)).toBe(type !== "idle" && type !== "checking");
    expect(isUpdateCheckMenuDisabled(state, false)).toBe(type === "checking" || type === "downloading");
    expect(isUpdateCheckMenuDisabled(state, true)).toBe(true);
    expect(showsWebsiteHint(state)).toBe(type === "available" || type === "downloading" || type === "error");
  });

  const t = (key: string): string => `<${key}>`;
  it.each<[UpdateState["type"], string]>([
    ["available", "<update.currentVersion>: 0.6.2\n<update.latestVersion>: 0.6.3\n<update.notes>: Faster."],
    [
      "portableAvailable",
      "<update.currentVersion>: 0.6.2\n<update.latestVersion>: 0.6.3\n<update.notes>: <update.noNotes>\n" +
        "<update.downloadPage>: https://brackwen.example/",
    ],
    ["downloading", "<update.latestVersion>: 0.6.3\n<update.notes>: Faster."],
    ["ready", "<update.ready>: <update.readyMessage>\n<update.notes>: Faster."],
    ["upToDate", "<update.upToDateMessage>"],
    ["unavailable", "<update.unavailableMessage>"],
    ["error", "Update request timed out"],
  ])("copy details of %s", (type, text) => {
    expect(updateDetailsText(states[type], t)).toBe(text);
  });
});
