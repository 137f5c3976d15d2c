import { describe, expect, it, vi } from "vitest";
import { createPluginStore, type PluginCommands, type PluginListItem } from "./plugin-state";

// A command set whose every call waits until the test settles it.
type Pending = { name: string; args: unknown; resolve: (value: unknown) => void; reject: (error: unknown) => void };

function fakeCommands() {
  const calls: Pending[] = [];
  const command =
    (name: string) =>
    (args?: unknown): Promise<unknown> =>
      new Promise((resolve, reject) => calls.push({ name, args, resolve, reject }));
  const names = [
    "listPlugins",
    "installPlugin",
    "uninstallPlugin",
    "setPluginEnabled",
    "searchPluginCatalog",
    "installCatalogPlugin",
    "listMcpServers",
    "addCustomMcpServer",
    "addMcpRegistryServer",
    "setMcpServerEnabled",
    "removeMcpServer",
    "searchMcpRegistry",
    "pickPluginPackage",
    "pickDirectory",
  ] as const;
  const commands = Object.fromEntries(names.map((name) => [name, command(name)])) as unknown as PluginCommands;
  const take = (name: string): Pending => {
    const index = calls.findIndex((call) => call.name === name);
    if (index < 0) throw new Error(`no pending ${name}; pending: ${calls.map((call) => call.name).join(", ")}`);
    return calls.splice(index, 1)[0];
  };
  return { commands, calls, take };
}

function setup(confirmAnswer = true) {
  const fake = fakeCommands();
  const host = { setStatus: vi.fn(), setExtensionManifests: vi.fn(), confirm: vi.fn(() => confirmAnswer) };
  const store = createPluginStore(fake.commands, host);
  return { ...fake, host, store };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const plugin = (id: string, enabled = true, manifest = true): PluginListItem => ({
  id,
  name: id,
  version: "1.0.0",
  description: "",
  source: "user",
  extensionPath: `/p/${id}`,
  enabled,
  canToggle: true,
  canUninstall: true,
  manifest: manifest ? { id, name: id } : null,
});

const lastStatus = (host: { setStatus: ReturnType<typeof vi.fn> }) => host.setStatus.mock.calls.at(-1)?.[0];

describe("start", () => {
  it.each([
    ["both succeed", true, true, { plugins: 2, pluginError: null, servers: 1, mcpError: null }],
    ["plugins fail", false, true, { plugins: 0, pluginError: "Unable to read plugin state: x", servers: 1, mcpError: null }],
    ["servers fail", true, false, { plugins: 2, pluginError: null, servers: 0, mcpError: "MCP server configuration is invalid: y" }],
  ])("%s", async (_name, pluginsOk, serversOk, expected) => {
    const { store, take, host } = setup();
    void store.start();
    void store.start(); // a second start lists nothing again
    expect(store.getState().pluginsLoading).toBe(true);
    const list = take("listPlugins");
    const servers = take("listMcpServers");
    expect(() => take("listPlugins")).toThrow();
    if (pluginsOk) list.resolve([plugin("a"), plugin("b", false)]);
    else list.reject("Unable to read plugin state: x");
    if (serversOk) servers.resolve([{ name: "s", title: "S", version: "", description: "", url: "https://s", enabled: true, source: "manual" }]);
    else servers.reject(new Error("MCP server configuration is invalid: y"));
    await flush();
    const state = store.getState();
    expect([state.plugins.length, state.pluginError, state.mcpServers.length, state.mcpCatalogError]).toEqual([
      expected.plugins,
      expected.pluginError,
      expected.servers,
      expected.mcpError,
    ]);
    expect(state.pluginsLoading).toBe(false);
    // Only enabled plugins with a manifest reach the editor, in list order.
    if (pluginsOk) expect(host.setExtensionManifests).toHaveBeenCalledWith([{ id: "a", name: "a", enabled: true }]);
    else expect(host.setExtensionManifests).not.toHaveBeenCalled();
  });
});

describe("operations", () => {
  // Each operation: how to start it, the command it sends, its token, the status on success and failure.
  const cases = [
    {
      name: "install package",
      run: (s: ReturnType<typeof setup>) => s.store.installPluginPackage(),
      pick: "pickPluginPackage",
      command: "installPlugin",
      args: { sourcePath: "/tmp/x.bwex" },
      token: "install-package",
      ok: "status.pluginInstalled",
      failed: "status.pluginOperationFailed",
    },
    {
      name: "install folder",
      run: (s: ReturnType<typeof setup>) => s.store.installPluginDirectory(),
      pick: "pickDirectory",
      command: "installPlugin",
      args: { sourcePath: "/tmp/x.bwex" },
      token: "install-directory",
      ok: "status.pluginInstalled",
      failed: "status.pluginOperationFailed",
    },
    {
      name: "disable",
      run: (s: ReturnType<typeof setup>) => s.store.setPluginEnabled("p.one", false),
      command: "setPluginEnabled",
      args: { pluginId: "p.one", enabled: false },
      token: "toggle:p.one",
      ok: "status.pluginDisabled",
      failed: "status.pluginOperationFailed",
    },
    {
      name: "enable",
      run: (s: ReturnType<typeof setup>) => s.store.setPluginEnabled("p.one", true),
      command: "setPluginEnabled",
      args: { pluginId: "p.one", enabled: true },
      token: "toggle:p.one",
      ok: "status.pluginEnabled",
      failed: "status.pluginOperationFailed",
    },
    {
      name: "catalogue update",
      run: (s: ReturnType<typeof setup>) =>
        s.store.installCatalogPlugin({ id: "p.two", name: "", version: "", publisher: "", description: "", state: "updateAvailable" }),
      command: "installCatalogPlugin",
      args: { pluginId: "p.two" },
      token: "catalog:p.two",
      ok: "status.pluginUpdated",
      failed: "status.pluginOperationFailed",
      after: { success: "searchPluginCatalog", failure: "searchPluginCatalog" },
    },
    {
      name: "catalogue install",
      run: (s: ReturnType<typeof setup>) =>
        s.store.installCatalogPlugin({ id: "p.two", name: "", version: "", publisher: "", description: "", state: "notInstalled" }),
      command: "installCatalogPlugin",
      args: { pluginId: "p.two" },
      token: "catalog:p.two",
      ok: "status.pluginInstalled",
      failed: "status.pluginOperationFailed",
      after: { success: "searchPluginCatalog", failure: "searchPluginCatalog" },
    },
    {
      name: "uninstall",
      run: (s: ReturnType<typeof setup>) => s.store.uninstallPlugin({ id: "p.three", name: "Three" }),
      command: "uninstallPlugin",
      args: { pluginId: "p.three" },
      token: "uninstall:p.three",
      ok: "status.pluginUninstalled",
      failed: "status.pluginOperationFailed",
    },
    {
      name: "registry add",
      run: (s: ReturnType<typeof setup>) => s.store.addMcpServer({ name: "io.x/files", version: "1.0" }),
      command: "addMcpRegistryServer",
      args: { name: "io.x/files", version: "1.0" },
      token: "mcp-add:io.x/files",
      ok: "status.mcpServerAdded",
      failed: "status.mcpServerOperationFailed",
      after: { success: "searchMcpRegistry", failure: null },
    },
    {
      name: "manual add (name sent as typed, token trimmed)",
      run: (s: ReturnType<typeof setup>) => s.store.addCustomMcpServer(" Local ", "http://localhost:3000/mcp"),
      command: "addCustomMcpServer",
      args: { name: " Local ", url: "http://localhost:3000/mcp" },
      token: "mcp-add-custom:Local",
      ok: "status.mcpServerAdded",
      failed: "status.mcpServerOperationFailed",
      after: { success: "searchMcpRegistry", failure: null },
    },
    {
      name: "server disable",
      run: (s: ReturnType<typeof setup>) => s.store.setMcpServerEnabled("srv", false),
      command: "setMcpServerEnabled",
      args: { name: "srv", enabled: false },
      token: "mcp-toggle:srv",
      ok: "status.mcpServerDisabled",
      failed: "status.mcpServerOperationFailed",
      after: { success: "searchMcpRegistry", failure: "searchMcpRegistry" },
    },
    {
      name: "server remove",
      run: (s: ReturnType<typeof setup>) => s.store.removeMcpServer({ name: "srv", title: "Server" }),
      command: "removeMcpServer",
      args: { name: "srv" },
      token: "mcp-remove:srv",
      ok: "status.mcpServerRemoved",
      failed: "status.mcpServerOperationFailed",
      after: { success: "searchMcpRegistry", failure: "searchMcpRegistry" },
    },
  ];

  for (const outcome of ["success", "failure"] as const) {
    it.each(cases)(`$name: ${outcome}`, async (entry) => {
      const s = setup();
      const mcp = entry.failed === "status.mcpServerOperationFailed";
      const done = entry.run(s);
      if (entry.pick) {
        s.take(entry.pick).resolve("/tmp/x.bwex");
        await flush();
      }
      const call = s.take(entry.command);
      expect(call.args).toEqual(entry.args);
      expect(s.store.getState().pluginOperation).toBe(entry.token);
      // One operation at a time: a second one waits for nothing and sends nothing.
      await s.store.setPluginEnabled("other", true);
      expect(s.calls.filter((pending) => pending.name === "setPluginEnabled" && (pending.args as { pluginId: string }).pluginId === "other")).toEqual([]);
      if (outcome === "success") call.resolve(mcp ? [{ name: "srv", enabled: true }] : [plugin("p.new")]);
      else call.reject(new Error("backend said no"));
      await flush();
      const state = s.store.getState();
      expect(state.pluginOperation).toBeNull();
      expect(lastStatus(s.host)).toEqual({ type: "translation", key: outcome === "success" ? entry.ok : entry.failed });
      if (outcome === "failure") expect(mcp ? state.mcpCatalogError : state.pluginError).toBe("backend said no");
      else if (mcp) expect(state.mcpServers).toEqual([{ name: "srv", enabled: true }]);
      else {
        expect(state.plugins.map((item) => item.id)).toEqual(["p.new"]);
        expect(s.host.setExtensionManifests).toHaveBeenLastCalledWith([{ id: "p.new", name: "p.new", enabled: true }]);
      }
      const follow = entry.after?.[outcome] ?? null;
      expect(s.calls.map((pending) => pending.name)).toEqual(follow ? [follow] : []);
      if (follow) s.take(follow).resolve([]);
      await done;
      // The search that follows a failure keeps the failure's text in the error line.
      if (outcome === "failure") expect(mcp ? s.store.getState().mcpCatalogError : s.store.getState().pluginError).toBe("backend said no");
    });
  }

  it.each([
    ["a cancelled picker does nothing", null, null, null],
    ["a failing picker reports", new Error("Dialogs need the desktop runtime"), "Dialogs need the desktop runtime", "status.pluginOperationFailed"],
  ])("%s", async (_name, failure, error, status) => {
    const s = setup();
    const done = s.store.installPluginPackage();
    const picker = s.take("pickPluginPackage");
    if (failure) picker.reject(failure);
    else picker.resolve(null);
    await done;
    expect(s.calls).toEqual([]);
    expect(s.store.getState().pluginError).toBe(error);
    expect(s.store.getState().pluginOperation).toBeNull();
    expect(lastStatus(s.host)?.key ?? null).toBe(status);
  });

  it.each([
    ["uninstall", (s: ReturnType<typeof setup>) => s.store.uninstallPlugin({ id: "p", name: "Plugin P" }), "plugins.confirmUninstall", { name: "Plugin P" }],
    ["remove", (s: ReturnType<typeof setup>) => s.store.removeMcpServer({ name: "srv", title: "Server S" }), "plugins.mcpConfirmRemove", { name: "Server S" }],
  ])("a declined %s confirmation sends nothing", async (_name, run, key, params) => {
    const s = setup(false);
    await run(s);
    expect(s.host.confirm).toHaveBeenCalledWith(key, params);
    expect(s.calls).toEqual([]);
    expect(s.store.getState().pluginOperation).toBeNull();
  });

  it("a failed reload keeps the last good list", async () => {
    const s = setup();
    void s.store.start();
    s.take("listPlugins").resolve([plugin("kept")]);
    s.take("listMcpServers").resolve([]);
    await flush();
    const reload = s.store.refreshPlugins();
    expect(s.store.getState().pluginsLoading).toBe(true);
    s.take("listPlugins").reject("Unable to resolve plugin directory: gone");
    await reload;
    expect(s.store.getState().plugins.map((item) => item.id)).toEqual(["kept"]);
    expect(s.store.getState().pluginError).toBe("Unable to resolve plugin directory: gone");
  });
});

describe("searches", () => {
  it.each([
    ["catalogue", "searchPluginCatalog", "catalogPlugins", "catalogError", "catalogLoading", "lastCatalogQuery"],
    ["registry", "searchMcpRegistry", "mcpCatalogServers", "mcpCatalogError", "mcpCatalogLoading", "lastRegistryQuery"],
  ] as const)("%s: a stale reply is dropped and a failure empties the list", async (_kind, command, list, error, loading, last) => {
    const s = setup();
    const search = (query: string) => (s.store[command] as (query: string) => Promise<void>)(query);
    const first = search("a");
    const second = search("ab");
    expect(s.store.getState()[loading]).toBe(true);
    expect(s.store.getState()[last]).toBe("ab");
    const older = s.take(command);
    const newer = s.take(command);
    expect([older.args, newer.args]).toEqual([{ query: "a" }, { query: "ab" }]);
    newer.resolve([{ name: "newer" }]);
    await second;
    older.resolve([{ name: "older" }]);
    await first;
    expect(s.store.getState()[list]).toEqual([{ name: "newer" }]);
    expect(s.store.getState()[loading]).toBe(false);

    // A failure of the latest search empties the list; an older failure is dropped too.
    const third = search("abc");
    const fourth = search("abcd");
    const failedOlder = s.take(command);
    s.take(command).reject("Unable to search: down");
    await fourth;
    expect(s.store.getState()[list]).toEqual([]);
    expect(s.store.getState()[error]).toBe("Unable to search: down");
    failedOlder.resolve([{ name: "late" }]);
    await third;
    expect(s.store.getState()[list]).toEqual([]);
    expect(s.store.getState()[error]).toBe("Unable to search: down");
  });

  it("a catalogue install searches again with the last query", async () => {
    const s = setup();
    void s.store.searchPluginCatalog("demo");
    s.take("searchPluginCatalog").resolve([]);
    await flush();
    const done = s.store.installCatalogPlugin({ id: "x", name: "", version: "", publisher: "", description: "", state: "notInstalled" });
    s.take("installCatalogPlugin").reject("Plugin package checksum mismatch: expected a");
    await flush();
    expect(s.take("searchPluginCatalog").args).toEqual({ query: "demo" });
    await Promise.race([done, flush()]);
  });
});
