import type { Locator, Page } from "@playwright/test";
import { expect, mockProvidersFile, mockUrl, openPane, plantSession, sessionRecord, test, writeProviders } from "./fixtures";

// The agent pane's layout in the browser, measured: the provider banner
// above the first message, the resume-auto-scroll button clear of the newest
// message's undo button, and the header on one line in English at 1600 px.

const KEY = "__no_workspace__";

type Box = { x: number; y: number; width: number; height: number };

const overlaps = (a: Box, b: Box) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

async function box(locator: Locator): Promise<Box> {
  const found = await locator.boundingBox();
  expect(found, "the element has a box").not.toBeNull();
  return found!;
}

const message = (id: string, role: "user" | "assistant", content: string, at: number) => ({
  id,
  role,
  content,
  createdAt: at,
  status: "done",
  ...(role === "assistant" ? { responseItems: [{ id: `${id}-text`, kind: "text", content, createdAt: at }] } : {}),
});

/** Plants one session with `messages` (and `title`) as the active one and loads the page again. */
const plantLayoutSession = (page: Page, messages: object[], title = "") =>
  plantSession(page, KEY, { ...sessionRecord("session-layout", title, messages), updatedAt: 3000 });

test("the provider banner sits above the first message and covers none of it", async ({ hostPage: page, privateHost }) => {
  // A provider without its key: the settings need attention.
  const providers = mockProvidersFile(`${mockUrl()}/v1`);
  writeProviders(privateHost, { ...providers, apiKey: "", providers: providers.providers.map((provider) => ({ ...provider, auth: "" })) });
  await openPane(page, privateHost.url, { width: 1600, until: "ready" });
  await plantLayoutSession(page, [message("user-1", "user", "The first question", 1500), message("answer-1", "assistant", "The first answer.", 1600)]);
  const banner = page.locator(".agent-provider-banner");
  await expect(banner).toHaveText("Provider needs settings");
  const first = page.locator(".agent-message").first();
  await expect(first).toBeVisible();
  const bannerBox = await box(banner);
  const firstBox = await box(first);
  expect(overlaps(bannerBox, firstBox), `banner ${JSON.stringify(bannerBox)} and first message ${JSON.stringify(firstBox)}`).toBe(false);
  expect(bannerBox.y + bannerBox.height).toBeLessThanOrEqual(firstBox.y);
  // The first message's own header is where a click lands.
  const header = first.locator(".agent-message-header");
  const at = await box(header);
  const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest(".agent-message")?.getAttribute("data-message-id") ?? null, {
    x: at.x + at.width / 2,
    y: at.y + at.height / 2,
  });
  expect(hit).toBe("user-1");
});

test("the resume-auto-scroll button leaves the newest message's undo button clear and clickable", async ({ hostPage: page, privateHost }) => {
  writeProviders(privateHost);
  await openPane(page, privateHost.url, { width: 1600, until: "ready" });
  const messages = [];
  for (let i = 0; i < 12; i++) {
    messages.push(message(`user-${i}`, "user", `Question ${i}`, 1000 + i * 2), message(`answer-${i}`, "assistant", `Answer ${i}\n\n${"More text. ".repeat(30)}`, 1001 + i * 2));
  }
  messages.push(message("user-newest", "user", "The newest question", 2000));
  await plantLayoutSession(page, messages, "Layout");
  const list = page.locator(".agent-message-scroll");
  // Answers drawn as plain text until the parser's tree arrives grow when it
  // does; once auto-scroll has paused that would push the newest message
  // down, so the list is measured once every answer has its tree.
  await expect(list.locator("[data-markdown-pending], .agent-markdown-loading")).toHaveCount(0);
  await expect.poll(() => list.evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop)).toBeLessThanOrEqual(2);
  // 3 px up from the bottom: auto-scroll pauses and the button shows.
  await list.evaluate((el) => {
    el.scrollTop = el.scrollHeight - el.clientHeight - 3;
    el.dispatchEvent(new Event("scroll"));
  });
  const resume = page.locator(".agent-auto-scroll-resume");
  await expect(resume).toBeVisible();
  const undo = page.locator('.agent-message[data-message-id="user-newest"] .agent-checkpoint-undo');
  await expect(undo).toBeVisible();
  // The list keeps its bottom in place once the button's row has appeared:
  // measured after that settles, the two are apart and a click at the undo
  // button's centre reaches the undo button.
  await expect
    .poll(async () => {
      const undoBox = await box(undo);
      const resumeBox = await box(resume);
      if (overlaps(undoBox, resumeBox)) return `undo ${JSON.stringify(undoBox)} overlaps resume ${JSON.stringify(resumeBox)}`;
      return page.evaluate(
        ({ x, y }) => {
          const hit = document.elementFromPoint(x, y);
          return hit?.closest("button")?.className ?? (hit ? `no button: ${hit.tagName.toLowerCase()}.${hit.className}` : null);
        },
        { x: undoBox.x + undoBox.width / 2, y: undoBox.y + undoBox.height / 2 },
      );
    })
    .toBe("agent-checkpoint-undo");
});

for (const [layout, title] of [
  ["the side panels", ""],
  ["the side panels", "A session whose title is far too long to show whole in the header of the pane"],
  ["the editor", ""],
  ["the editor", "A session whose title is far too long to show whole in the header of the pane"],
] as const) {
  test(`the header stays on one line in English at 1600 px beside ${layout}${title ? ", with a long title" : ""}`, async ({ hostPage: page, privateHost }) => {
    writeProviders(privateHost);
    await openPane(page, privateHost.url, { width: 1600, until: "ready" });
    if (title) await plantLayoutSession(page, [message("user-1", "user", "Hello", 1500)], title);
    if (layout === "the editor") {
      await page.getByRole("button", { name: "Restore editor" }).click();
      await expect(page.locator("main.workbench")).toHaveAttribute("data-panel-mode", "editor");
      await expect(page.locator("html")).not.toHaveAttribute("data-workbench-panel-transition", /.*/, { timeout: 3000 });
    }
    const header = page.locator(".agent-pane-header");
    await expect(header).toBeVisible();
    const rows = await header.evaluate((element) => {
      const parts = [...element.children].filter((child) => (child as HTMLElement).offsetParent !== null);
      const line = (child: Element) => {
        const style = getComputedStyle(child);
        const height = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.4;
        return height + parseFloat(style.paddingTop) + parseFloat(style.paddingBottom) + parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
      };
      return {
        centres: parts.map((child) => {
          const rect = child.getBoundingClientRect();
          return Math.round(rect.top + rect.height / 2);
        }),
        // A part taller than one line of its text has wrapped.
        wrapped: parts.filter((child) => child.getBoundingClientRect().height > line(child) * 1.5).map((child) => child.className),
        overflow: element.scrollWidth - element.clientWidth,
        inside: parts.every((child) => child.getBoundingClientRect().right <= element.getBoundingClientRect().right + 0.5),
      };
    });
    expect(rows.wrapped).toEqual([]);
    // One row: every part centred on the same line.
    expect(Math.max(...rows.centres) - Math.min(...rows.centres), `centres ${rows.centres.join(", ")}`).toBeLessThanOrEqual(1);
    expect(rows.overflow).toBeLessThanOrEqual(0);
    expect(rows.inside).toBe(true);
  });
}
