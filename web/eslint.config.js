import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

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
    // Logic the interface must compute exactly stays free of React, so it can
    // be tested as plain tables.
    files: [
      "src/i18n/translate.ts",
      "src/i18n/errors.ts",
      "src/i18n/format.ts",
      "src/i18n/messages/**/*.ts",
      "src/preferences/**/*.ts",
      "src/shared/storage.ts",
      "src/shared/paths.ts",
      "src/features/shell/layout-model.ts",
      "src/features/shell/menus.ts",
      "src/features/window-state/model.ts",
      "src/features/ai-settings/model.ts",
      "src/features/ai-settings/buildValues.ts",
      "src/features/ai-settings/catalogLoader.ts",
      "src/features/ai-settings/editor-model.ts",
      "src/features/ai-settings/catalog/**/*.ts",
      "src/features/settings/draft.ts",
      "src/features/settings/remoteStatus.ts",
      "src/features/settings/frame-model.ts",
      "src/features/profile/model.ts",
      "src/platform/bridge/records.ts",
      "src/features/agent/sessions/**/*.ts",
      "src/features/agent/compose/**/*.ts",
      "src/features/agent/budget/**/*.ts",
      "src/features/agent/text/**/*.ts",
      "src/features/editor/tabs.ts",
      "src/features/editor/document-store.ts",
      "src/features/editor/editor-layout.ts",
      "src/features/editor/drafts.ts",
      "src/features/editor/external-changes.ts",
      "src/features/workspace/memory.ts",
      "src/features/workspace/watcher.ts",
      "src/features/workspace/path-change.ts",
      "src/features/workspace/restore.ts",
      "src/features/file-tree/tree.ts",
      "src/features/search/search.ts",
      "src/features/mindmap/document.ts",
      "src/features/editor/navigation.ts",
      "src/features/editor/drop.ts",
      "src/features/editor/special-tabs.ts",
      "src/features/editor/code-navigation.ts",
      "src/features/editor/save.ts",
      "src/features/breadcrumbs/symbols.ts",
      "src/features/breadcrumbs/segments.ts",
      "src/features/editor/split-resize.ts",
      "src/features/editor/status-meta.ts",
      "src/features/editor/scroll-sync.ts",
      "src/shared/dismiss.ts",
      "src/features/mindmap/outline.ts",
      "src/features/mindmap/line-styles.ts",
    ],
    ignores: ["**/*.test.ts"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          paths: ["react", "react-dom", "react-dom/client", "react/jsx-runtime"],
          patterns: ["react/*", "react-dom/*", "*.tsx"],
        },
      ],
    },
  },
);
