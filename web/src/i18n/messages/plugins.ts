// Texts of the plugin manager ("plugins." keys), merged into the main tables.
export const enUSPluginMessages = {
  "plugins.editorViewMeta": "Plugin view | {name}",
} as const;

export const zhCNPluginMessages: Record<keyof typeof enUSPluginMessages, string> = {
  "plugins.editorViewMeta": "插件视图 | {name}",
};
