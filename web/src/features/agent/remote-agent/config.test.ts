import { afterEach, describe, expect, it } from "vitest";
import {
  feedbackUrlFromRemoteAgentConfig,
  normalizeRemoteAgentConfig,
  normalizeRemoteAgentUrl,
  readDeviceTrustToken,
  readRemoteAgentConfig,
  readRemoteAgentDeviceId,
  REMOTE_AGENT_CONFIG_KEY,
  REMOTE_AGENT_TRUST_TOKENS_KEY,
  resetRemoteAgentPasswordForTests,
  webSearchBrokerUrlFromRemoteAgentConfig,
  writeDeviceTrustToken,
  writeRemoteAgentConfig,
  type KeyValueStorage,
} from "./config";

class MapStorage implements KeyValueStorage {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

/** A storage whose every call throws, as a page without storage behaves. */
const brokenStorage: KeyValueStorage = {
  getItem: () => {
    throw new Error("denied");
  },
  setItem: () => {
    throw new Error("denied");
  },
  removeItem: () => {
    throw new Error("denied");
  },
};

afterEach(() => resetRemoteAgentPasswordForTests());

describe("normalizeRemoteAgentUrl", () => {
  it.each([
    ["example.com", "wss://example.com"],
    ["  example.com/ws  ", "wss://example.com/ws"],
    ["https://example.com/ws", "wss://example.com/ws"],
    ["HTTPS://example.com/ws", "wss://example.com/ws"],
    ["wss://example.com:9443/ws", "wss://example.com:9443/ws"],
    ["http://127.0.0.1:8787/ws", "ws://127.0.0.1:8787/ws"],
    ["ws://localhost:9000/ws", "ws://localhost:9000/ws"],
    ["ws://LOCALHOST/ws", "ws://LOCALHOST/ws"],
    ["http://10.0.0.2/ws", null],
    ["ws://example.invalid/ws", null],
    ["http://127.0.0.1.example.com/ws", null],
    ["ftp://example.com/ws", null],
    ["", null],
  ])("%j gives %j", (input, expected) => {
    expect(normalizeRemoteAgentUrl(input)).toBe(expected);
  });
});

describe("service addresses derived from the remote-agent address", () => {
  it.each([
    ["wss://svc.example.com/ws", "https://svc.example.com/search", "https://svc.example.com/feedback"],
    ["https://svc.example.com:8443/ws?x=1#f", "https://svc.example.com:8443/search", "https://svc.example.com:8443/feedback"],
    ["http://127.0.0.1:8787/ws", "http://127.0.0.1:8787/search", "http://127.0.0.1:8787/feedback"],
    // A refused plain address yields no broker, not an http one.
    ["http://10.0.0.2/ws", "", ""],
  ])("%s", (serverUrl, broker, feedback) => {
    const config = normalizeRemoteAgentConfig({ useCustomServer: true, serverUrl });
    expect(webSearchBrokerUrlFromRemoteAgentConfig(config)).toBe(broker);
    expect(feedbackUrlFromRemoteAgentConfig(config)).toBe(feedback);
  });
});

describe("normalizeRemoteAgentConfig", () => {
  it.each([
    ["a custom address without the flag", { serverUrl: "wss://mine.example/ws" }, true, "wss://mine.example/ws"],
    ["the loopback development address without the flag", { serverUrl: "ws://127.0.0.1:8787/ws" }, false, ""],
    ["no address", {}, false, ""],
    ["an explicit false flag keeps the stored custom address", { serverUrl: "wss://x.example/ws", useCustomServer: false }, false, "wss://x.example/ws"],
  ])("%s", (_name, stored, custom, url) => {
    const config = normalizeRemoteAgentConfig(stored);
    expect(config.useCustomServer).toBe(custom);
    expect(config.serverUrl).toBe(url);
  });

  it("fills defaults and trims", () => {
    const config = normalizeRemoteAgentConfig({
      enabled: "true",
      accountType: "personal",
      companyName: "Acme",
      email: "  a@b.co ",
      phone: " 1 ",
      deviceName: "  ",
      username: "   ",
    });
    expect(config).toMatchObject({
      enabled: false,
      accountType: "personal",
      companyName: "",
      email: "a@b.co",
      phone: "1",
      deviceName: "Brackwen PC",
      username: "",
      password: "",
    });
  });
});

describe("the password stays in memory", () => {
  it("is never written to storage", () => {
    const storage = new MapStorage();
    const written = writeRemoteAgentConfig({ enabled: true, username: "alice", password: "s3cret-pass" }, storage);
    expect(written.password).toBe("s3cret-pass");
    expect(storage.getItem(REMOTE_AGENT_CONFIG_KEY)).not.toContain("s3cret-pass");
    expect(JSON.parse(storage.getItem(REMOTE_AGENT_CONFIG_KEY) ?? "{}")).not.toHaveProperty("password");
    expect(readRemoteAgentConfig(storage).password).toBe("s3cret-pass");
  });

  it("moves a password left by older data into memory once and deletes it from storage", () => {
    const storage = new MapStorage();
    storage.setItem(REMOTE_AGENT_CONFIG_KEY, JSON.stringify({ enabled: true, username: "bob", password: "old-pass" }));
    expect(readRemoteAgentConfig(storage).password).toBe("old-pass");
    expect(storage.getItem(REMOTE_AGENT_CONFIG_KEY)).not.toContain("old-pass");
    expect(readRemoteAgentConfig(storage)).toMatchObject({ username: "bob", enabled: true, password: "old-pass" });
  });

  it("is empty after a restart", () => {
    const storage = new MapStorage();
    writeRemoteAgentConfig({ enabled: true, username: "alice", password: "pw" }, storage);
    resetRemoteAgentPasswordForTests();
    expect(readRemoteAgentConfig(storage)).toMatchObject({ username: "alice", password: "" });
  });
});

describe("device identity and trust tokens", () => {
  it("creates the device id once", () => {
    const storage = new MapStorage();
    const id = readRemoteAgentDeviceId(storage);
    expect(id).toMatch(/^pc-\d+-[0-9a-f]+$/);
    expect(readRemoteAgentDeviceId(storage)).toBe(id);
  });

  it("still gives a device id when storage fails", () => {
    expect(readRemoteAgentDeviceId(brokenStorage)).toMatch(/^pc-\d+-[0-9a-f]+$/);
  });

  it("keys tokens by lower-cased address, user and device, and drops blank ones", () => {
    const storage = new MapStorage();
    writeDeviceTrustToken("https://SVC.example/ws", " Alice ", "pc-1", "tok-1", storage);
    expect(readDeviceTrustToken("wss://svc.example/ws", "alice", "pc-1", storage)).toBe("tok-1");
    expect(readDeviceTrustToken("wss://svc.example/ws", "alice", "pc-2", storage)).toBe("");
    expect(Object.keys(JSON.parse(storage.getItem(REMOTE_AGENT_TRUST_TOKENS_KEY) ?? "{}"))).toEqual(["wss://svc.example/ws\nalice\npc-1"]);
    writeDeviceTrustToken("wss://svc.example/ws", "alice", "pc-1", "  ", storage);
    expect(JSON.parse(storage.getItem(REMOTE_AGENT_TRUST_TOKENS_KEY) ?? "{}")).toEqual({});
  });
});
