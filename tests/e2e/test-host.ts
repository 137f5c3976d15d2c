import { type ChildProcess, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";

// Starting and stopping helper programs of the browser tests: the test host
// (one shared by the run, or a private one per test) and the mock provider.

export const buildDir = (): string => process.env.BRACKWEN_TEST_BUILD ?? path.resolve(import.meta.dirname, "../../build/test");

export type StartedHost = { child: ChildProcess; url: string; token: string };

/** Starts brackwen-test-host on `userDir`; resolves once it prints its address and token. */
export async function startTestHost(options: {
  userDir: string;
  workspace?: string;
  website?: string;
  /** Further test options of the host (such as --fail-command NAME). */
  extraArgs?: string[];
  env: NodeJS.ProcessEnv;
  stderr: number | "ignore";
  /** Another copy of the host program to run (default: the build's). */
  program?: string;
}): Promise<StartedHost> {
  const args = ["--user-dir", options.userDir];
  if (options.workspace) args.push("--workspace", options.workspace);
  if (options.website) args.push("--website", options.website);
  if (options.extraArgs) args.push(...options.extraArgs);
  const child = spawn(options.program ?? path.join(buildDir(), "bin", "brackwen-test-host"), args, {
    env: options.env,
    stdio: ["ignore", "pipe", options.stderr],
  });
  try {
    const ready = await firstLine(child, "brackwen-test-host");
    const match = /^READY (\S+) (\S+)$/.exec(ready);
    if (!match) throw new Error(`unexpected first line: ${ready}`);
    return { child, url: match[1], token: match[2] };
  } catch (error) {
    await stopProcess(child);
    throw error;
  }
}

/** The environment a test host runs in: its own HOME, loopback without a proxy, no leak reports. */
export function hostEnvironment(home: string, extra: NodeJS.ProcessEnv = {}): NodeJS.ProcessEnv {
  return {
    ...process.env,
    HOME: home,
    // The provider requests go to the loopback mock, never a proxy.
    NO_PROXY: "127.0.0.1",
    no_proxy: "127.0.0.1",
    ASAN_OPTIONS: "detect_leaks=0",
    ...extra,
  };
}

/**
 * A private XDG tree under `home` whose only handler of the test website's
 * private scheme writes the address it was asked to open into `opened`;
 * `env` points a test host at that tree and at nothing else.
 */
export function addressOpener(home: string): { opened: string; env: NodeJS.ProcessEnv } {
  const opened = path.join(home, "opened-address.txt");
  const xdg = path.join(home, "xdg");
  mkdirSync(path.join(xdg, "data", "applications"), { recursive: true });
  mkdirSync(path.join(xdg, "config"), { recursive: true });
  writeFileSync(
    path.join(xdg, "data", "applications", "brackwen-e2e-opener.desktop"),
    "[Desktop Entry]\nType=Application\nName=Opener\nNoDisplay=true\n" +
      `Exec=sh -c 'printf %s "$1" > "${opened}.part" && mv "${opened}.part" "${opened}"' sh %u\n` +
      "MimeType=x-scheme-handler/brackwen-e2e-site;\n",
  );
  writeFileSync(
    path.join(xdg, "config", "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/brackwen-e2e-site=brackwen-e2e-opener.desktop\n",
  );
  return {
    opened,
    env: {
      XDG_DATA_HOME: path.join(xdg, "data"),
      XDG_CONFIG_HOME: path.join(xdg, "config"),
      XDG_DATA_DIRS: path.join(xdg, "none"),
      XDG_CONFIG_DIRS: path.join(xdg, "none"),
    },
  };
}

// The first line a helper prints once it listens.
export function firstLine(child: ChildProcess, name: string): Promise<string> {
  return new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start`)), 20_000);
    child.once("exit", (code) => reject(new Error(`${name} exited with ${code}`)));
    readline.createInterface({ input: child.stdout! }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line);
    });
  });
}

export async function stopProcess(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  await new Promise((resolve) => {
    child.once("exit", resolve);
    setTimeout(() => {
      child.kill("SIGKILL");
      resolve(null);
    }, 5000);
  });
}
