import { chmodSync, cpSync, mkdirSync, mkdtempSync, readdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { expect, installBridge, test } from "./fixtures";
import { hostEnvironment, type StartedHost, startTestHost, stopProcess } from "./test-host";

// The Keil rows through the real bridge of a host whose UV4_PATH names a
// stand-in UV4.exe, over a workspace copied from the Keil fixtures.
test.describe("Keil projects", () => {
  let root = "";
  let host: StartedHost;

  test.beforeAll(async () => {
    root = realpathSync(mkdtempSync(path.join(tmpdir(), "brackwen-e2e-keil-")));
    cpSync(path.join(import.meta.dirname, "../fixtures/keil/blinky"), path.join(root, "ws/blinky"), { recursive: true });
    mkdirSync(path.join(root, "Keil/UV4"), { recursive: true });
    mkdirSync(path.join(root, "tmp"));
    const uv4 = path.join(root, "Keil/UV4/UV4.exe");
    writeFileSync(uv4, "#!/bin/sh\necho \"Build target '$5'\"\nprintf '0 Error(s), 1 Warning(s).\\n' > \"$7\"\nexit 1\n");
    chmodSync(uv4, 0o755);
    host = await startTestHost({
      userDir: path.join(root, "home/bw"),
      env: hostEnvironment(path.join(root, "home"), { UV4_PATH: uv4, KEIL_ROOT: "", TMPDIR: path.join(root, "tmp") }),
      stderr: "ignore",
    });
  });

  test.afterAll(async () => {
    if (host) await stopProcess(host.child);
    rmSync(root, { recursive: true, force: true });
  });

  test("inspection, detection, a build and an idle stop", async ({ context }) => {
    const page = await context.newPage();
    await installBridge(page, host.url, host.token);
    await page.goto(host.url);
    await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");
    const invoke = (cmd: string, args?: unknown) =>
      page.evaluate(([c, a]) => window.__BRACKWEN__.invoke(c as string, a) as Promise<unknown>, [cmd, args] as const);
    const ws = path.join(root, "ws");

    expect(await invoke("keil_inspect", { workspacePath: ws })).toEqual({
      projectFile: "blinky/Blinky.uvprojx",
      availableProjects: ["blinky/Blinky.uvprojx"],
      targets: [
        {
          name: "Blinky AC6",
          device: "STM32F407VGTx",
          outputDirectory: ".\\Objects\\",
          outputName: "blinky",
          kind: "executable",
          compiler: "Arm Compiler 6",
        },
        {
          name: "Drivers Lib",
          device: "STM32F407VGTx",
          outputDirectory: ".\\Objects\\lib\\",
          outputName: "drivers",
          kind: "library",
          compiler: "5060960::V5.06 update 7 (build 960)::.\\ARMCC",
        },
      ],
    });
    expect(await invoke("keil_detect_installation", {})).toEqual({
      directory: path.join(root, "Keil/UV4"),
      executable: path.join(root, "Keil/UV4/UV4.exe"),
    });

    const built = (await invoke("keil_build", {
      request: { workspacePath: ws, projectFile: "blinky\\Blinky.uvprojx", target: " Drivers Lib " },
    })) as { args: string[] };
    const log = built.args[6];
    expect(Object.keys(built)).toEqual(["program", "args", "cwd", "exitCode", "success", "stdout", "stderr"]);
    expect(built).toEqual({
      program: path.join(root, "Keil/UV4/UV4.exe"),
      args: ["-j0", "-b", path.join(ws, "blinky/Blinky.uvprojx"), "-t", "Drivers Lib", "-o", log],
      cwd: path.join(ws, "blinky"),
      exitCode: 1,
      success: true,
      stdout: "Build target 'Drivers Lib'\n0 Error(s), 1 Warning(s).",
      stderr: "",
    });
    expect(path.basename(path.dirname(log))).toMatch(/^brackwen-keil-build-[A-Za-z0-9]{6}$/);
    expect(readdirSync(path.join(root, "tmp"))).toEqual([]);

    await expect(invoke("keil_build", { request: [ws, null, "Nope", null] })).rejects.toThrow(
      "Unknown Keil Target: Nope",
    );
    expect(await invoke("keil_stop_installation_search")).toBe(false);
    await page.close();
  });
});
