import { type ChildProcess, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { expect } from "./fixtures";
import { buildDir, firstLine, stopProcess } from "./test-host";

// The remote-agent service mock of the browser tests: the scripted HTTP
// server's program running the service script (tests/support), with other
// WebSocket replies or feedback answers where a test needs them, and its
// control routes to read what arrived and to push frames.

export const serviceScript = path.resolve(import.meta.dirname, "../support/remote_agent_routes.json");

export type Frame = { type: string; [key: string]: unknown };

export class Service {
  private constructor(
    readonly child: ChildProcess,
    readonly port: string,
  ) {}

  /**
   * Starts the service program, on the shared script or on one with other
   * WebSocket replies and feedback routes put first.
   */
  static async start(replies?: Record<string, unknown[]>, feedbackRoutes: object[] = []): Promise<Service> {
    let script = serviceScript;
    if (replies || feedbackRoutes.length > 0) {
      const routes = JSON.parse(readFileSync(serviceScript, "utf8")) as { routes: object[] };
      if (replies) for (const route of routes.routes as { websocket?: { replies: unknown } }[]) if (route.websocket) route.websocket.replies = replies;
      routes.routes = [...feedbackRoutes, ...routes.routes];
      script = path.join(mkdtempSync(path.join(tmpdir(), "brackwen-e2e-remote-")), "routes.json");
      writeFileSync(script, JSON.stringify(routes));
    }
    const child = spawn(path.join(buildDir(), "bin", "tests", "scripted-http-server"), ["--script", script], { stdio: ["ignore", "pipe", "inherit"] });
    return new Service(child, (await firstLine(child, "scripted-http-server")).trim());
  }

  get wsUrl(): string {
    return `ws://127.0.0.1:${this.port}/ws`;
  }

  /** Method, path and body of every request but the control ones. */
  async requests(): Promise<{ method: string; path: string; body: string }[]> {
    const reply = await fetch(`http://127.0.0.1:${this.port}/__requests`);
    return (await reply.json()) as { method: string; path: string; body: string }[];
  }

  async received(): Promise<Frame[]> {
    const reply = await fetch(`http://127.0.0.1:${this.port}/__ws/received`);
    return ((await reply.json()) as string[]).map((text) => JSON.parse(text) as Frame);
  }

  async sessions(): Promise<number> {
    const reply = await fetch(`http://127.0.0.1:${this.port}/__ws/sessions`);
    return ((await reply.json()) as { sessions: number }).sessions;
  }

  async push(frame: Frame): Promise<void> {
    await fetch(`http://127.0.0.1:${this.port}/__ws/push`, { method: "POST", body: JSON.stringify(frame) });
  }

  async closeSockets(): Promise<void> {
    await fetch(`http://127.0.0.1:${this.port}/__ws/close`, { method: "POST" });
  }

  /** The received frames of one type, once at least `count` have arrived. */
  async waitFor(type: string, count = 1, where: (frame: Frame) => boolean = () => true): Promise<Frame[]> {
    let frames: Frame[] = [];
    await expect
      .poll(
        async () => {
          frames = (await this.received()).filter((frame) => frame.type === type && where(frame));
          return frames.length;
        },
        // A turn, or opening a workspace first, takes longer than one expect on a loaded machine.
        { timeout: 30_000 },
      )
      .toBeGreaterThanOrEqual(count);
    return frames;
  }

  async stop(): Promise<void> {
    await stopProcess(this.child);
  }
}

