import { describe, expect, it } from "vitest";
import { parseAiModelsConfigContents } from "../../../workbench/ai-settings/model/model";
import { requestProviderConfig, type BrokerAccess } from "./config";

const settingsWithBroker = (baseUrl: string) =>
  parseAiModelsConfigContents(
    JSON.stringify({
      mode: "local",
      webSearchBroker: { enabled: true, baseUrl },
      providers: [{ id: "p", baseUrl: "http://127.0.0.1:1/v1", models: [{ id: "m" }] }],
    }),
  );

describe("requestProviderConfig broker access", () => {
  const signedIn: BrokerAccess = { allowed: true, accountUsername: "alice", accountDeviceId: "pc-1", brokerBaseUrl: "https://svc.example/search" };
  it.each<[string, string, BrokerAccess, Record<string, unknown>]>([
    ["not signed in", "", { allowed: false }, { enabled: false, disabledReason: "remoteAgentLoginRequired" }],
    ["signed in, no stored address", "", signedIn, { enabled: true, baseUrl: "https://svc.example/search", accountUsername: "alice" }],
    ["signed in, a stored address wins", "https://own.example/search", signedIn, { enabled: true, baseUrl: "https://own.example/search" }],
  ])("%s", (_name, baseUrl, access, expected) => {
    const broker = requestProviderConfig(settingsWithBroker(baseUrl), access).webSearchBroker as Record<string, unknown>;
    expect(broker).toMatchObject(expected);
    expect(broker).not.toHaveProperty("brokerBaseUrl");
  });
});
