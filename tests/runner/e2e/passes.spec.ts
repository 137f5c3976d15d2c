import { expect, test } from "@playwright/test";

test("the global set-up ran", () => {
  expect(process.env.RUNNER_FIXTURE_SET_UP).toBe("1");
});
