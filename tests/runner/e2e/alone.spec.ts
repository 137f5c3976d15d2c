import { expect, test } from "@playwright/test";

test("the project run on its own finds its test", () => {
  expect(test.info().project.name).toBe("alone");
});
