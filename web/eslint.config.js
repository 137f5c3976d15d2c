import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const REACT = ["react", "react-dom", "react-dom/client", "react/jsx-runtime"];
const REACT_PATTERNS = [{ group: ["react/*", "react-dom/*", "*.tsx"] }];

export default tseslint.config(
  { ignores: ["node_modules", "../dist"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: {
      ecmaVersion: 2022,
      globals: { ...globals.browser, ...globals.node },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    // The platform layer is the page's seam to the host: no React in it.
    files: ["src/platform/**/*.ts"],
    ignores: ["**/*.test.ts"],
    rules: {
      "no-restricted-imports": ["error", { paths: REACT, patterns: REACT_PATTERNS }],
    },
  },
  {
    // Logic the interface must compute exactly lives in model/ folders, free of
    // React and of calls to the bridge (its record types are fine), so it can be
    // tested as plain tables.
    files: ["src/**/model/**/*.ts"],
    ignores: ["**/*.test.ts"],
    rules: {
      "no-restricted-imports": ["error", { paths: REACT, patterns: REACT_PATTERNS }],
      "@typescript-eslint/no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["**/platform/bridge", "**/platform/bridge/**"],
              allowTypeImports: true,
              message: "A model/ module does not call the bridge; its caller passes what it needs.",
            },
          ],
        },
      ],
    },
  },
);
