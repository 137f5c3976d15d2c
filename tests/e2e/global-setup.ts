import { type ChildProcess, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { addressOpener, buildDir, firstLine, hostEnvironment, startTestHost, stopProcess as stop } from "./test-host";

// Starts one test host on a fresh user directory for the whole run; its
// address and token reach the tests through the environment.
export default async function globalSetup(): Promise<() => Promise<void>> {
  const build = buildDir();
  const home = mkdtempSync(path.join(tmpdir(), "brackwen-e2e-"));
  // The host's log (refused sockets, window operations) goes beside the reports.
  mkdirSync(path.join(build, "reports"), { recursive: true });
  const log = openSync(path.join(build, "reports", "test-host.log"), "w");
  // The website address of the test build is on a private scheme whose only
  // handler, found through a private mimeapps.list, writes the address it
  // was asked to open into a file the tests read.
  const { opened, env: openerEnv } = addressOpener(home);
  process.env.BRACKWEN_E2E_OPENED_ADDRESS = opened;
  // The loopback mock AI provider the generation tests point their requests
  // at; each test posts its own script to it.
  const mock = spawn(path.join(build, "bin", "tests", "mock-provider"), ["--port", "0"], {
    env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
    stdio: ["ignore", "pipe", log],
  });
  // The scripted HTTP server, with the search broker's script: its health
  // path answers 204 and its search five results.
  const brokerScript = path.join(home, "broker-script.json");
  writeFileSync(brokerScript, JSON.stringify(brokerRoutes()));
  const scripted = spawn(path.join(build, "bin", "tests", "scripted-http-server"), ["--script", brokerScript], {
    env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
    stdio: ["ignore", "pipe", log],
  });
  let child: ChildProcess | undefined;
  const teardown = async () => {
    await Promise.all([child && stop(child), stop(mock), stop(scripted)]);
    rmSync(home, { recursive: true, force: true });
  };
  try {
    await start();
  } catch (error) {
    await teardown();
    throw error;
  }
  return teardown;

  async function start(): Promise<void> {
    const mockPort = await firstLine(mock, "mock-provider");
    if (!/^\d+$/.test(mockPort)) throw new Error(`mock-provider printed ${mockPort}`);
    process.env.BRACKWEN_MOCK_PROVIDER_URL = `http://127.0.0.1:${mockPort}`;
    const scriptedPort = await firstLine(scripted, "scripted-http-server");
    if (!/^\d+$/.test(scriptedPort)) throw new Error(`scripted-http-server printed ${scriptedPort}`);
    process.env.BRACKWEN_SCRIPTED_HTTP_URL = `http://127.0.0.1:${scriptedPort}`;
    const host = await startTestHost({
      userDir: path.join(home, "bw"),
      website: "brackwen-e2e-site://guide.example/",
      env: hostEnvironment(home, openerEnv),
      stderr: log,
    });
    child = host.child;
    process.env.BRACKWEN_TEST_HOST_URL = host.url;
    process.env.BRACKWEN_TEST_HOST_TOKEN = host.token;
    // Private hosts of single tests write their logs beside this one.
    process.env.BRACKWEN_E2E_REPORTS = path.join(build, "reports");
  }
}

// The search broker under /broker: GET /broker/healthz and POST /broker/search.
function brokerRoutes() {
  const results = [1, 2, 3, 4, 5].map((n) => ({
    title: `Result ${n}`,
    url: `https://example.org/${n}`,
    snippet: `Snippet ${n}`,
    source: "Example",
  }));
  return {
    routes: [
      { method: "GET", path: "/broker/healthz", status: 204, body: "" },
      { method: "POST", path: "/broker/search", json: { ok: true, query: "zlib", provider: "scripted", results } },
    ],
  };
}
