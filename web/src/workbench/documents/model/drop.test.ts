import { describe, expect, it } from "vitest";
import { droppedFilePaths, editorGroupIdAt, groupSplitDirection, tabDragStarted, tabDropSide } from "./drop";

describe("drag decisions", () => {
  it.each([
    { to: { x: 3, y: 0 }, started: false },
    { to: { x: 2, y: 2 }, started: false },
    { to: { x: 4, y: 0 }, started: true },
    { to: { x: 0, y: -5 }, started: true },
  ])("a move to $to starts a drag: $started", ({ to, started }) => {
    expect(tabDragStarted({ x: 0, y: 0 }, to)).toBe(started);
  });

  const tab = { left: 100, top: 0, width: 80, height: 30 };
  it.each([
    { x: 100, side: "before" },
    { x: 139, side: "before" },
    { x: 140, side: "after" },
    { x: 179, side: "after" },
  ])("x $x over a tab drops $side it", ({ x, side }) => {
    expect(tabDropSide(tab, x)).toBe(side);
  });

  const group = { left: 0, top: 100, width: 400, height: 200 };
  it.each([
    { point: { x: 200, y: 200 }, direction: "right" },
    { point: { x: 100, y: 200 }, direction: "down" },
    { point: { x: 399, y: 110 }, direction: "right" },
    { point: { x: 20, y: 290 }, direction: "down" },
  ])("a drop at $point on a group splits $direction", ({ point, direction }) => {
    expect(groupSplitDirection(group, point)).toBe(direction);
  });
});

describe("desktop drop paths", () => {
  it.each([
    { name: "uri-list with a comment and percent-encoding", uri: "# from the desktop\r\nfile:///tmp/a%20b.txt\r\nfile:///tmp/%E4%B8%AD.c\r\n", plain: "", paths: ["/tmp/a b.txt", "/tmp/中.c"] },
    { name: "plain absolute paths when the uri-list is empty", uri: "", plain: "/tmp/one.txt\n/tmp/two.txt", paths: ["/tmp/one.txt", "/tmp/two.txt"] },
    { name: "file URLs on localhost", uri: "file://localhost/srv/x.md", plain: "", paths: ["/srv/x.md"] },
    { name: "remote hosts, web URLs and relative names are no paths", uri: "file://server/share/x\nhttps://example.com/a", plain: "relative/name.txt", paths: [] },
  ])("$name", ({ uri, plain, paths }) => {
    expect(droppedFilePaths(uri, plain)).toEqual(paths);
  });

  it("finds the group under a point by its attribute", () => {
    const element = (id: string | null) => ({ closest: () => (id ? { getAttribute: () => id } : null) });
    expect(editorGroupIdAt(() => [element(null), element("g2")], { x: 1, y: 1 })).toBe("g2");
    expect(editorGroupIdAt(() => [element(null)], { x: 1, y: 1 })).toBeNull();
  });
});
