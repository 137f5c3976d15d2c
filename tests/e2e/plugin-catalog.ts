import { type ChildProcess, execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { buildDir, firstLine, stopProcess } from "./test-host";

// The plugin catalogue and MCP registry of the plugin panel tests: plugin
// packages zipped here, a catalogue document with their digests, icons, and
// the registry script, all served by one scripted HTTP server program.

export const registryScript = path.resolve(import.meta.dirname, "../support/mcp_registry_routes.json");

// A 2x2 red PNG.
export const PNG_ICON = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==",
  "base64",
);

export type PluginFiles = Record<string, string | Buffer>;

/** A plugin folder under `root/id` made of `files` (the manifest as an object). */
export function writePluginFolder(root: string, id: string, manifest: object, files: PluginFiles = {}): string {
  const folder = path.join(root, id);
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, "extension.json"), JSON.stringify(manifest, null, 2));
  for (const [name, bytes] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    writeFileSync(path.join(folder, name), bytes);
  }
  return folder;
}

/** Zips a plugin folder's contents into `target` (a .bwex package). */
export function zipPlugin(folder: string, target: string): string {
  execFileSync("zip", ["-q", "-r", target, "."], { cwd: folder });
  return target;
}

export const sha256 = (file: string): string => createHash("sha256").update(readFileSync(file)).digest("hex");

/** The "demo.tools" plugin: a container with an icon, a configuration and an editor view showing it. */
export function demoToolsManifest(version = "1.0.0") {
  return {
    id: "demo.tools",
    name: "Demo Tools",
    version,
    publisher: "tests",
    description: "Tools of the browser tests",
    categories: ["tooling"],
    contributes: {
      activityBar: [{ id: "demo-tools", title: "Demo Tools", icon: "icons/tools.svg" }],
      configuration: [
        {
          id: "settings",
          title: "Demo Tools settings",
          properties: {
            level: { type: "integer", title: "Level", default: 2, minimum: 0, maximum: 9 },
            mode: { type: "string", title: "Mode", enum: ["fast", "slow"], default: "fast" },
          },
        },
      ],
      editorViews: [{ id: "settings-view", title: "Demo settings", type: "configuration", configuration: "settings" }],
    },
  };
}

export const TOOLS_SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#2a7"/></svg>';

export type CatalogRecord = { id: string; version: string; sha256: string; iconUrl?: string; name?: string };

export function catalogDocument(records: CatalogRecord[]) {
  return {
    schemaVersion: 1,
    generatedAt: "2026-01-01T00:00:00Z",
    plugins: records.map((record) => ({
      id: record.id,
      name: record.name ?? record.id,
      version: record.version,
      publisher: "tests",
      description: "A plugin of the tests",
      downloadUrl: `packages/${record.id}.bwex`,
      sha256: record.sha256,
      enginesBrackwen: ">=0.1.0",
      ...(record.iconUrl ? { iconUrl: record.iconUrl } : {}),
    })),
  };
}

export type Route = Record<string, unknown>;

/** Routes of the catalogue document, the packages in `packages` (id to file) and the icons in `icons` (name to file). */
export function catalogRoutes(document: object, packages: Record<string, string>, icons: Record<string, string>, documentRoutes: Route[] = []): Route[] {
  return [
    ...documentRoutes,
    { method: "GET", path: "/plugins/catalog\\.json", json: document },
    ...Object.entries(packages).map(([id, file]) => ({ method: "GET", path: `/plugins/packages/${id.replace(/\./g, "\\.")}\\.bwex`, bodyFile: file })),
    ...Object.entries(icons).map(([name, file]) => ({
      method: "GET",
      path: `/plugins/icons/${name.replace(/\./g, "\\.")}`,
      bodyFile: file,
      contentType: name.endsWith(".png") ? "image/png" : "image/svg+xml",
    })),
  ];
}

export type ScriptedServer = { child: ChildProcess; origin: string; requests(): Promise<{ method: string; path: string }[]> };

/** Starts the scripted HTTP server program with `routes` plus the MCP registry's script. */
export async function startScriptedServer(dir: string, routes: Route[]): Promise<ScriptedServer> {
  const registry = JSON.parse(readFileSync(registryScript, "utf8")) as { routes: Route[] };
  const script = path.join(dir, "scripted-routes.json");
  writeFileSync(script, JSON.stringify({ routes: [...routes, ...registry.routes] }));
  const child = spawn(path.join(buildDir(), "bin", "tests", "scripted-http-server"), ["--script", script], {
    env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  try {
    const port = (await firstLine(child, "scripted-http-server")).trim();
    const origin = `http://127.0.0.1:${port}`;
    return {
      child,
      origin,
      requests: async () => (await (await fetch(`${origin}/__requests`)).json()) as { method: string; path: string }[],
    };
  } catch (error) {
    await stopProcess(child);
    throw error;
  }
}

/** The environment that points a test host at the server's catalogue and registry. */
export const catalogEnvironment = (server: ScriptedServer) => ({
  BRACKWEN_PLUGIN_CATALOG_URL: `${server.origin}/plugins/catalog.json`,
  BRACKWEN_MCP_REGISTRY_URL: `${server.origin}/v0/servers`,
});
