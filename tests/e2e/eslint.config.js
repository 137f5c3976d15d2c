import tseslint from "typescript-eslint";

// The browser tests' own lint: a promise nobody awaits (a floating
// `expect(locator).toBeVisible()`, an `expect.poll` or a click) would let a
// test end before its check ran, so it is an error. The rules read the
// types, through tsconfig.json.
export default tseslint.config({
  files: ["*.ts"],
  languageOptions: {
    parser: tseslint.parser,
    parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
  },
  plugins: { "@typescript-eslint": tseslint.plugin },
  linterOptions: { reportUnusedDisableDirectives: "off" },
  rules: {
    "@typescript-eslint/no-floating-promises": "error",
  },
});
