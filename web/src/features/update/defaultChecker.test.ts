import { describe, expect, it } from "vitest";
import { progressEventFor } from "./defaultChecker";

describe("progressEventFor", () => {
  it.each<[string, unknown, unknown]>([
    ["a start with a length", { rid: 7, event: "Started", data: { contentLength: 10 } }, { event: "Started", data: { contentLength: 10 } }],
    ["a start without a length", { rid: 7, event: "Started", data: { contentLength: null } }, { event: "Started", data: { contentLength: null } }],
    ["a chunk", { rid: 7, event: "Progress", data: { chunkLength: 4096 } }, { event: "Progress", data: { chunkLength: 4096 } }],
    ["the end", { rid: 7, event: "Finished", data: {} }, { event: "Finished", data: {} }],
    ["another handle's chunk", { rid: 8, event: "Progress", data: { chunkLength: 1 } }, null],
    ["a handle as text", { rid: "7", event: "Progress", data: { chunkLength: 1 } }, null],
    ["an unknown event", { rid: 7, event: "Paused" }, null],
    ["no object", "Progress", null],
  ])("%s", (_name, payload, expected) => {
    expect(progressEventFor(7, payload)).toEqual(expected);
  });
});
