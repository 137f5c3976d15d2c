import { expect, hostUrl, mockProvidersFile, mockScript, mockUrl, test, uniqueMarker } from "./fixtures";

// The search broker seen from the page: the settings panel's health check
// and a generation whose every web search goes through the broker, against
// the scripted HTTP server of the global set-up.
const brokerUrl = (): string => `${process.env.BRACKWEN_SCRIPTED_HTTP_URL!}/broker`;

test.describe("web search broker", () => {
  test.beforeEach(async ({ page }) => {
    await page.goto(hostUrl());
    await page.waitForFunction(() => typeof window.__BRACKWEN__ === "object");
  });

  test("the health check answers from the broker's status", async ({ page }) => {
    const config = { mode: "user_key", webSearchBroker: { enabled: true, baseUrl: brokerUrl(), token: "e2e-token" } };
    const reply = await page.evaluate(
      (c) => window.__BRACKWEN__.invoke("ai_test_web_search_broker", { config: c }),
      config,
    );
    expect(reply).toEqual({ ok: true, message: "Search Broker health check passed with HTTP 204" });
  });

  test("a search request streams the search events before the answer", async ({ page }) => {
    const marker = uniqueMarker("websearch");
    await mockScript({ when: marker, times: 1, turn: { text: ["zlib 1.3.1 ", "is out [1]."] } });
    const providers = mockProvidersFile(`${mockUrl()}/v1`);
    const request = {
      sessionId: `session-${marker}`,
      streamId: `stream-${marker}`,
      message: `Search the web for the latest zlib release (${marker})`,
      mode: "ask",
      locale: "en-US",
      config: {
        mode: "user_key",
        baseUrl: providers.baseUrl,
        apiKey: providers.apiKey,
        model: providers.model,
        selectedProviderId: providers.selectedProviderId,
        selectedModelId: providers.selectedModelId,
        providers: [{ id: "provider-mock", type: "openai-chat", webSearch: false, models: [{ id: "mock-model" }] }],
        webSearchBroker: {
          enabled: true,
          baseUrl: brokerUrl(),
          token: "e2e-token",
          fallbackMode: "alwaysForWebSearchRequests",
        },
      },
      context: {},
    };
    const result = await page.evaluate(async (req) => {
      type Payload = { streamId: string; event: { type: string; text?: string } };
      const arrivals: Payload["event"][] = [];
      const stop = window.__BRACKWEN__.listen("brackwen-ai-stream", (e: { payload: Payload }) => {
        if (e.payload.streamId === req.streamId) arrivals.push(e.payload.event);
      });
      try {
        const reply = await window.__BRACKWEN__.invoke("ai_generate_response", { request: req });
        return { reply, seenAtReply: arrivals.length, arrivals };
      } finally {
        stop();
      }
    }, request);

    const types = result.arrivals.map((event) => event.type);
    // Every event reached the page before the reply.
    expect(result.seenAtReply).toBe(result.arrivals.length);
    const started = types.indexOf("web_search.started");
    const found = types.indexOf("web_search.result");
    const firstDelta = types.indexOf("delta");
    expect(started, types.join(",")).toBeGreaterThanOrEqual(0);
    expect(found).toBeGreaterThan(started);
    expect(firstDelta).toBeGreaterThan(found);
    expect(result.arrivals[found].text).toBe("Received 5 search results");
    const answer = result.arrivals
      .filter((event) => event.type === "delta")
      .map((event) => event.text)
      .join("");
    expect(answer).toBe("zlib 1.3.1 is out [1].");
    expect(types).not.toContain("web_search.failed");
  });
});
