// The "pc.register" frame against the plainest serialisation of the same
// data: from a generated session state of about 20 MB, the median time of
// building the workspace descriptors and the frame text, and of
// `JSON.stringify` of the whole state, in the same run. The frame carries
// only snapshots (8 sessions, 60 messages, 8,000 characters each), so it must
// not cost more than writing the state out once. Run by bench/remote-register.sh.
import type { AgentMessage, AgentSession } from "../../src/platform/bridge/records";
import { buildRemoteWorkspaceDescriptors } from "../../src/features/agent/remote-agent/workspaces";

const TARGET_BYTES = 20 * 1024 * 1024;
const ROUNDS = 15;
const BOUND = 1;

function generator(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = generator(20261215);
const WORDS = ["build", "linker", "flag", "the", "function", "returns", "error", "patch", "file", "test", "cmake", "agent", "读取", "文件"];

function text(length: number): string {
  const parts: string[] = [];
  let size = 0;
  while (size < length) {
    const word = WORDS[Math.floor(random() * WORDS.length)];
    parts.push(word);
    size += word.length + 1;
  }
  return parts.join(" ");
}

function generateState(): { activeSessionId: string; updatedAt: number; sessions: AgentSession[] } {
  const sessions: AgentSession[] = [];
  let bytes = 0;
  for (let s = 0; bytes < TARGET_BYTES; s++) {
    const messages: AgentMessage[] = [];
    const count = 20 + Math.floor(random() * 100);
    for (let m = 0; m < count; m++) {
      const role = m % 2 === 0 ? "user" : "assistant";
      const content = text(role === "user" ? 200 + Math.floor(random() * 400) : 1000 + Math.floor(random() * 12_000));
      bytes += content.length;
      messages.push({
        id: `m-${s}-${m}`,
        role,
        content,
        createdAt: 1_700_000_000_000 + m,
        ...(role === "assistant" ? { status: "done", providerId: "p", modelId: "model-a", model: "Model A" } : {}),
      });
    }
    sessions.push({ id: `session-${s}`, title: `Session ${s}`, createdAt: 1_700_000_000_000 + s, updatedAt: 1_700_000_000_000 + s * 7, messages });
  }
  return { activeSessionId: sessions[0].id, updatedAt: 1_700_000_000_000, sessions };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const state = generateState();
const stateText = JSON.stringify(state);
const frameTimes: number[] = [];
const stringifyTimes: number[] = [];
let frameBytes = 0;
for (let round = 0; round < ROUNDS; round++) {
  let start = performance.now();
  const frame = JSON.stringify({
    type: "pc.register",
    workspaces: buildRemoteWorkspaceDescriptors({
      instanceId: "pc-instance-1-ab",
      currentPath: "/home/u/project",
      recentPaths: ["/home/u/a", "/home/u/b", "/home/u/c"],
      sessions: state,
      now: 1_700_000_000_000,
    }),
  });
  frameTimes.push(performance.now() - start);
  frameBytes = frame.length;
  start = performance.now();
  const whole = JSON.stringify(state);
  stringifyTimes.push(performance.now() - start);
  if (whole.length !== stateText.length) throw new Error("the state changed between rounds");
}
const frameMs = median(frameTimes);
const stringifyMs = median(stringifyTimes);
const ratio = frameMs / stringifyMs;
console.log(`state: ${(stateText.length / 1048576).toFixed(1)} MB in ${state.sessions.length} sessions; frame: ${(frameBytes / 1024).toFixed(0)} KB`);
console.log(`pc.register frame: ${frameMs.toFixed(2)} ms median; JSON.stringify(state): ${stringifyMs.toFixed(2)} ms median`);
console.log(`ratio ${ratio.toFixed(3)} (bound ${BOUND})`);
if (ratio > BOUND) {
  console.error("the pc.register frame costs more than serialising the whole state");
  process.exit(1);
}
