// The mind map editor's sync of a 2,000-node map (read the component's data
// back, normalise, serialise) against JSON.stringify(data, null, 2) of the
// same data. Bound: the sync's median at most 3x the plain serialisation's.
// The document module is compiled on the fly with the web build's TypeScript.
// usage: node bench/web/mindmap.mjs
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const BOUND = 3;
const NODES = 2000;
const ROUNDS = 25;
const require = createRequire(new URL("../../web/package.json", import.meta.url));
const ts = require("typescript");
const source = readFileSync(new URL("../../web/src/workbench/documents/model/mindmap/document.ts", import.meta.url), "utf8");
const out = mkdtempSync(join(tmpdir(), "brackwen-mindmap-bench-"));
let documentModule;
try {
  const compiled = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } });
  writeFileSync(join(out, "document.mjs"), compiled.outputText);
  documentModule = await import(pathToFileURL(join(out, "document.mjs")).href);
} finally {
  rmSync(out, { recursive: true, force: true });
}
const { normalizeMindMapData, mindMapDocumentFromData, serializeMindMapDocument } = documentModule;

// A map shaped as the component holds it: nodes with parent links, styles,
// tags and notes on some, ten main branches of a few levels, some arrows.
function buildData() {
  let count = 0;
  const node = (parent, depth) => {
    const value = { id: `node-${count}`, topic: `Topic ${count} with a few words`, expanded: true, parent };
    count += 1;
    if (count % 7 === 0) value.style = { color: "#123456", fontSize: "14px" };
    if (count % 11 === 0) value.tags = ["tag", { text: "styled", style: { color: "red" } }];
    if (count % 13 === 0) value.note = "A note on this node.";
    return value;
  };
  const root = node(undefined, 0);
  const queue = [[root, 0]];
  while (count < NODES && queue.length > 0) {
    const [parent, depth] = queue.shift();
    const width = depth === 0 ? 10 : 4;
    parent.children = [];
    for (let i = 0; i < width && count < NODES; i += 1) {
      const child = node(parent, depth + 1);
      parent.children.push(child);
      queue.push([child, depth + 1]);
    }
  }
  const arrows = Array.from({ length: 20 }, (_, i) => ({
    id: `arrow-${i}`,
    label: "Node link",
    from: `node-${i + 1}`,
    to: `node-${i + 50}`,
    delta1: { x: 10, y: -20 },
    delta2: { x: -10, y: 20 },
    style: { stroke: "#2563eb", strokeWidth: 2, strokeDasharray: "none" },
  }));
  return { nodeData: root, arrows, summaries: [], direction: 2, theme: { name: "Brackwen", palette: ["#2563eb"] }, compact: false, meta: {} };
}

const data = buildData();
// The parent links make a cycle, so the baseline serialises the same data
// without them (and without a replacer, which would slow it down).
const withoutParents = JSON.parse(JSON.stringify(data, (key, value) => (key === "parent" ? undefined : value)));
const plain = () => JSON.stringify(withoutParents, null, 2);
const sync = () => serializeMindMapDocument(mindMapDocumentFromData(normalizeMindMapData(data)));

function median(run) {
  for (let i = 0; i < 5; i += 1) run();
  const times = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    const start = performance.now();
    run();
    times.push(performance.now() - start);
  }
  return times.sort((a, b) => a - b)[Math.floor(times.length / 2)];
}

const syncText = sync();
if (JSON.parse(syncText).data.nodeData.children.length !== 10) throw new Error("the synced map lost its branches");
const plainMs = median(plain);
const syncMs = median(sync);
const ratio = syncMs / plainMs;
console.log(`${NODES} nodes: sync ${syncMs.toFixed(2)} ms (${syncText.length} characters), JSON.stringify ${plainMs.toFixed(2)} ms (medians of ${ROUNDS})`);
console.log(`ratio ${ratio.toFixed(2)} (bound ${BOUND}): ${ratio <= BOUND ? "within" : "OVER"}`);
process.exit(ratio <= BOUND ? 0 : 1);
