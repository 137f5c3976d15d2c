// No API key ships with the interface: the sources, fixtures and tools of
// the interface and the built page (when it has been built) hold nothing of
// the key shape. The embedded asset table and the program are scanned by the
// C++ side.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const KEY_SHAPE = /(?<![A-Za-z0-9])[a-z]{2}-[A-Za-z0-9]{48}(?![A-Za-z0-9])/g;

/** The key-shaped texts of `text`. */
function keyShapedTexts(text: string): string[] {
  return [...text.matchAll(KEY_SHAPE)].map((match) => match[0]);
}

function filesUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  const files: string[] = [];
  for (const name of readdirSync(dir)) {
    if (name === "node_modules" || name === "test-results") continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) files.push(...filesUnder(path));
    else files.push(path);
  }
  return files;
}

const repo = resolve(__dirname, "../../../..");

describe("the key scan", () => {
  const planted = `const key = "${"ab"}-${"Q".repeat(20)}${"7".repeat(28)}";`;
  it.each([
    [planted, 1],
    ["sk-test and sk-e2e-mock", 0],
    [`xx-${"a".repeat(47)}`, 0],
    [`xx-${"a".repeat(49)}`, 0],
    [`Axx-${"a".repeat(48)}`, 0],
    [`"xx-${"a".repeat(48)}"`, 1],
  ])("finds %j %i times", (text, count) => {
    expect(keyShapedTexts(text)).toHaveLength(count);
  });

  it("finds nothing in the interface's sources, tools, browser tests and built page", () => {
    const roots = ["web/src", "web/bench", "web/index.html", "tools/model-catalog", "tests/e2e", "contracts", "dist/web", "build/release/web", "build/test/web"];
    const files = roots.flatMap((root) => {
      const path = join(repo, root);
      return existsSync(path) && statSync(path).isFile() ? [path] : filesUnder(path);
    });
    expect(files.length).toBeGreaterThan(50);
    const found = files.flatMap((file) => keyShapedTexts(readFileSync(file, "latin1")).map((key) => `${file}: ${key.slice(0, 6)}...`));
    expect(found).toEqual([]);
  });
});
