import { existsSync, mkdirSync, mkdtempSync, openSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test as base, expect, type Page } from "@playwright/test";
import { hostEnvironment, startTestHost, stopProcess } from "./test-host";

// Every page gets the host's bridge (`__BRACKWEN__`) before its own scripts
// run, over the test host's WebSocket.
export const hostUrl = (): string => process.env.BRACKWEN_TEST_HOST_URL!;
export const hostToken = (): string => process.env.BRACKWEN_TEST_HOST_TOKEN!;
// The loopback mock AI provider ("http://127.0.0.1:<port>"), shared by every test.
export const mockUrl = (): string => process.env.BRACKWEN_MOCK_PROVIDER_URL!;

/** Queues actions of the mock provider's script format (see tests/support/mock_provider). */
export async function mockScript(actions: unknown): Promise<void> {
  const response = await fetch(`${mockUrl()}/__mock/script`, { method: "POST", body: JSON.stringify(actions) });
  if (!response.ok) throw new Error(`mock provider refused the script: ${await response.text()}`);
}

/** The requests the shared mock provider recorded whose target contains `marker`. */
export async function mockRequests(marker: string): Promise<{ method: string; target: string; body: string }[]> {
  const response = await fetch(`${mockUrl()}/__mock/requests`);
  const all = (await response.json()) as { method: string; target: string; body: string }[];
  return all.filter((request) => request.target.includes(marker) || request.body.includes(marker));
}

/** A providers.json whose one provider and model are the shared mock provider's. */
export function mockProvidersFile(baseUrl: string) {
  return {
    $schemaVersion: 1,
    mode: "user_key",
    selectedProviderId: "provider-mock",
    selectedModelId: "mock-model",
    baseUrl,
    apiKey: "sk-e2e-mock",
    model: "mock-model",
    reasoningEffort: "high",
    fileAccessMode: "workspaceLimited",
    providers: [
      // The model's API name is stated: without it the built-in default
      // model's name would go to the mock, and the tool-transport record
      // of `certifyMockTools` would not match it.
      { id: "provider-mock", name: "Mock", type: "openai-chat", baseUrl, auth: "sk-e2e-mock", models: [{ id: "mock-model", apiModel: "mock-model" }] },
    ],
  };
}

/** A text no other test uses, to key mock scripts and recorded requests to one test. */
export const uniqueMarker = (name: string): string => `e2e-${name}-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;

const bridgeSources = new Map<string, string>();
async function bridge(url: string): Promise<string> {
  let source = bridgeSources.get(url);
  if (!source) {
    source = await (await fetch(new URL("__ipc/bridge.js", url))).text();
    bridgeSources.set(url, source);
  }
  return source;
}

/** Installs the host's bridge on a page, after any init script the page already has. */
export async function installBridge(page: Page, url: string, token: string): Promise<void> {
  const ws = url.replace(/^http/, "ws") + "__ipc";
  await page.addInitScript({
    content: `(${await bridge(url)})(${JSON.stringify(token)}, "main", ${JSON.stringify(ws)});`,
  });
}

/** One command through the page's bridge, its answer or its failure as a value. */
export const invokeResult = (page: Page, cmd: string, args?: unknown) =>
  page.evaluate(
    async ([c, a]) => {
      try {
        return { ok: true, value: await window.__BRACKWEN__.invoke(c as string, a) };
      } catch (e) {
        return { ok: false, error: e };
      }
    },
    [cmd, args] as const,
  );

/** A test host of one test's own, on a fresh user directory. */
export type PrivateHost = { url: string; token: string; userDir: string; home: string; log: string };

type Fixtures = {
  /** Options of the private host: a workspace folder to start with. */
  privateHostOptions: { workspace?: string; extraArgs?: string[]; env?: NodeJS.ProcessEnv };
  privateHost: PrivateHost;
  /** A page bound to the private host. */
  hostPage: Page;
};

export const test = base.extend<Fixtures>({
  page: async ({ page }, use) => {
    await installBridge(page, hostUrl(), hostToken());
    await use(page);
  },
  privateHostOptions: [{}, { option: true }],
  privateHost: async ({ privateHostOptions }, use, testInfo) => {
    const home = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-private-"));
    const reports = process.env.BRACKWEN_E2E_REPORTS ?? home;
    const logPath = path.join(reports, `test-host-${testInfo.workerIndex}-${testInfo.testId}.log`);
    const log = openSync(logPath, "w");
    const userDir = path.join(home, "bw");
    const started = await startTestHost({
      userDir,
      workspace: privateHostOptions.workspace,
      extraArgs: privateHostOptions.extraArgs,
      env: hostEnvironment(home, privateHostOptions.env),
      stderr: log,
    });
    try {
      await use({ url: started.url, token: started.token, userDir, home, log: logPath });
    } finally {
      await stopProcess(started.child);
      rmSync(home, { recursive: true, force: true });
    }
  },
  hostPage: async ({ context, privateHost }, use) => {
    const page = await context.newPage();
    await installBridge(page, privateHost.url, privateHost.token);
    await use(page);
    await page.close();
  },
});

/**
 * Waits until the agent pane has loaded the sessions of the workspace the
 * host was started on. The page opens that workspace after its first load
 * and the pane then loads again; a send while it does is refused (the text
 * stays in the composer), so a test that sent at the first load's end could
 * lose its request on a slow machine.
 */
export async function awaitWorkspacePane(page: Page): Promise<void> {
  const pane = page.locator(".agent-pane");
  await expect(pane).toHaveAttribute("data-workspace-key", /^(?!__no_workspace__$)./);
  await expect(pane).toHaveAttribute("data-session-state", "ready");
}

/**
 * Opens the page at `url` in English (or `locale`), in a window `width` px
 * wide (900 high) if given, and waits for the agent pane: by default until it
 * has loaded the sessions of the host's workspace (`awaitWorkspacePane`);
 * `until: "ready"` until its sessions are ready, for a host without a
 * workspace; `until: "visible"` only until it shows.
 */
export async function openPane(
  page: Page,
  url: string,
  options: { locale?: string; width?: number; until?: "workspace" | "ready" | "visible" } = {},
): Promise<void> {
  const { locale = "en-US", width, until = "workspace" } = options;
  await page.addInitScript((value) => localStorage.setItem("brackwen.locale", value), locale);
  if (width !== undefined) await page.setViewportSize({ width, height: 900 });
  await page.goto(url);
  const pane = page.locator(".agent-pane");
  if (until === "workspace") await awaitWorkspacePane(page);
  else if (until === "ready") await expect(pane).toHaveAttribute("data-session-state", "ready");
  else await expect(pane).toBeVisible();
}

/** The file the session store keeps the sessions of `workspaceKey` in, as the store names it. */
export async function sessionFile(page: Page, workspaceKey: string): Promise<string> {
  return page.evaluate(
    async (key) => ((await window.__BRACKWEN__.invoke("ai_read_workspace_sessions", { workspaceKey: key })) as { path: string }).path,
    workspaceKey,
  );
}

/** A stored session: `messages` under `id` and `title`, created at 1000 and updated at 2000. */
export const sessionRecord = (id: string, title: string, messages: unknown[]) => ({ id, title, createdAt: 1000, updatedAt: 2000, messages });

/** The text of a session store document of `workspaceKey` holding `sessions`, the first one active; `extra` overrides fields. */
export function sessionDocument(workspaceKey: string, sessions: unknown[], extra: Record<string, unknown> = {}): string {
  const first = sessions[0] as { id: string };
  return `${JSON.stringify({ version: 1, workspaceKey, activeSessionId: first.id, sessions, runs: [], updatedAt: 10, ...extra }, null, 2)}\n`;
}

/**
 * Writes `session` as the one, active session of `workspaceKey` once the
 * store has written its file, loads the page again and waits until the pane
 * has loaded that workspace's sessions. Returns the file.
 */
export async function plantSession(page: Page, workspaceKey: string, session: { id: string; [field: string]: unknown }): Promise<string> {
  const file = await sessionFile(page, workspaceKey);
  await expect.poll(() => existsSync(file)).toBe(true);
  writeFileSync(file, sessionDocument(workspaceKey, [session]));
  await page.reload();
  const pane = page.locator(".agent-pane");
  await expect(pane).toHaveAttribute("data-workspace-key", workspaceKey);
  await expect(pane).toHaveAttribute("data-session-state", "ready");
  return file;
}

/** Points the host's providers file at the loopback mock provider (or writes `providers`). */
export function writeProviders(host: PrivateHost, providers: object = mockProvidersFile(`${mockUrl()}/v1`)): void {
  mkdirSync(path.join(host.userDir, "config"), { recursive: true });
  writeFileSync(path.join(host.userDir, "config", "providers.json"), JSON.stringify(providers, null, 2));
}

/** Records the mock model as able to call tools, so that no probe request is needed. */
export function certifyMockTools(host: PrivateHost): void {
  mkdirSync(path.join(host.userDir, "capabilities"), { recursive: true });
  const entry = { providerId: "provider-mock", modelId: "mock-model", apiKind: "openaiChat", model: "mock-model", capability: "nativeCertified", probedAtMs: 1 };
  writeFileSync(path.join(host.userDir, "capabilities", "tool-transports.json"), JSON.stringify({ version: 1, entries: [entry] }, null, 2));
}

export { expect };

/**
 * Answers every confirmation of the page (the program's own dialog, not a
 * script dialog) as it comes, with `accept` or what it returns for the
 * question, and records the questions' texts in order.
 */
export function answerConfirms(page: Page, accept: boolean | ((message: string) => boolean) = true): string[] {
  const texts: string[] = [];
  const shown = page.locator(".confirm-dialog [data-question]");
  const answerAll = async () => {
    for (;;) {
      await shown.waitFor({ state: "visible", timeout: 0 });
      const id = await shown.getAttribute("data-question");
      const text = (await shown.locator(".confirm-dialog-message").textContent()) ?? "";
      texts.push(text);
      const yes = typeof accept === "function" ? accept(text) : accept;
      await shown.locator(yes ? ".confirm-dialog-ok" : ".confirm-dialog-cancel").click();
      await page.locator(`.confirm-dialog [data-question="${id}"]`).waitFor({ state: "detached", timeout: 0 });
    }
  };
  // The loop ends with the page.
  void answerAll().catch(() => undefined);
  return texts;
}

/** A test host of one test's own, started with `--workspace` on a temporary folder. */
type WorkspaceFixtures = {
  /** The temporary workspace folder (its real path), removed after the test. */
  workspaceDir: string;
};

export const workspaceTest = test.extend<WorkspaceFixtures>({
  workspaceDir: async ({}, use) => {
    const dir = realpathSync(mkdtempSync(path.join(tmpdir(), "brackwen-e2e-workspace-")));
    try {
      await use(dir);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  },
  privateHostOptions: async ({ workspaceDir }, use) => {
    await use({ workspace: workspaceDir });
  },
});

/** A mock chat stream for requests containing `marker` that sends `text` and then stalls until the connection ends. */
export const stalledChatTurn = (marker: string, text: string) => ({
  route: "chat",
  when: marker,
  raw: {
    contentType: "text/event-stream",
    framing: "chunked",
    ending: "stall",
    pieces: [
      {
        data: `data: ${JSON.stringify({ id: "stall-1", object: "chat.completion.chunk", model: "mock-model", choices: [{ index: 0, delta: { role: "assistant", content: text } }] })}\n\n`,
      },
    ],
  },
});
