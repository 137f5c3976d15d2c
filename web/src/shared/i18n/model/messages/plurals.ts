// Count-dependent forms of texts whose table text is the plural ("other")
// form. Chinese has no count-dependent forms, so only English has entries.
//
// An entry names the count parameters it depends on (default `count`) and
// gives a text for each combination of their plural categories, joined by
// "|" in the order of `params` (for example "one|other"). A combination the
// entry does not list uses the table text.
export type PluralEntry = { params?: readonly string[]; forms: Readonly<Record<string, string>> };

export const enUSPlurals: Readonly<Record<string, PluralEntry>> = {
  "status.loadedEntries": { forms: { one: "Loaded {count} entry" } },
  "status.reloadedExternalFiles": { forms: { one: "Reloaded {count} file changed outside the editor" } },
  "status.foundMatches": { forms: { one: "Found {count} match" } },
  "status.restoredWorkspaceMemory": { forms: { one: "Restored previous session: {count} tab" } },
  "plugins.languagePacksDescription": { forms: { one: "{count} pack that only provides language detection and syntax highlighting." } },
  "plugins.mcpLocalPackages": { forms: { one: "{count} local runtime package" } },
  "feedback.attachmentLimit": { forms: { one: "Up to {count} file, {size} each, {total} in total" } },
  "feedback.error.tooManyFiles": { forms: { one: "At most {count} file can be attached" } },
  "settings.provider.modelCount": { forms: { one: "{count} model" } },
  "settings.model.fetchLoaded": { forms: { one: "Fetched {count} model" } },
  "settings.model.importSummary": { forms: { one: "Fetched {count} model from /models. Select the models to add." } },
  "settings.model.importUnmatchedWarning": {
    forms: { one: "{count} selected model did not match the public model catalog; confirm its parameters by hand after adding" },
  },
  "settings.model.imported": { forms: { one: "Added {count} model" } },
  "settings.model.importedWithUnmatched": {
    params: ["count", "unmatched"],
    forms: {
      "one|one": "Added {count} model; {unmatched} needs manual parameter confirmation",
      "one|other": "Added {count} model; {unmatched} need manual parameter confirmation",
      "other|one": "Added {count} models; {unmatched} needs manual parameter confirmation",
    },
  },
  "ai.searchSessionResultCount": { forms: { one: "{count} matching session" } },
  "ai.session.messageCount": { forms: { one: "{count} message" } },
  "ai.attachment.pasted": { forms: { one: "Added {count} image" } },
  "status.aiSessionRecordsKept": { forms: { one: "{count} unreadable session record was kept in the file unchanged" } },
  "ai.checkpointUndoRestored": { forms: { one: "Restored to checkpoint and reverted {count} file change" } },
  "ai.checkpointUndoConfirm": { forms: { one: "Undo {count} file change made after this message?" } },
  "ai.toolEvents.callsOnly": { forms: { one: "Called {count} tool" } },
  "ai.toolEvents.compact": { forms: { one: "{count} tool event" } },
  "ai.toolEvents.display.listedEntries": { forms: { one: "Listed {count} entry" } },
  "ai.toolEvents.display.foundFiles": { forms: { one: "Found {count} file" } },
  "ai.toolEvents.display.searchedMatches": { forms: { one: "Found {count} match" } },
  "ai.toolEvents.display.searchedMatchesFiles": {
    params: ["count", "fileCount"],
    forms: {
      "one|one": "Found {count} match in {fileCount} file",
      "other|one": "Found {count} matches in {fileCount} file",
      "one|other": "Found {count} match in {fileCount} files",
    },
  },
  "ai.toolEvents.display.searchedFiles": { forms: { one: "Searched {count} file" } },
  "ai.toolEvents.display.readFiles": { forms: { one: "Read {count} file" } },
  "ai.toolEvents.display.viewedImages": { forms: { one: "Viewed {count} image" } },
  "ai.toolEvents.display.wroteFiles": { forms: { one: "Wrote {count} file" } },
  "ai.toolEvents.display.appliedPatch": {
    params: ["editCount", "fileCount"],
    forms: {
      "one|one": "Applied {editCount} edit across {fileCount} file",
      "other|one": "Applied {editCount} edits across {fileCount} file",
      "one|other": "Applied {editCount} edit across {fileCount} files",
    },
  },
  "ai.toolEvents.display.modifiedFiles": { forms: { one: "Modified {count} file" } },
  "ai.toolEvents.display.webResults": { forms: { one: "Received {count} web result" } },
  "ai.toolEvents.display.chars": { forms: { one: "{count} character" } },
  "ai.subagents.compact": { forms: { one: "Created {count} Subagent conversation" } },
  "ai.createdFiles.summary": { forms: { one: "Created {count} file" } },
  "confirm.reloadExternalFiles": {
    forms: { one: "{count} file was modified outside Brackwen. Reload it? Unsaved changes will be overwritten." },
  },
  "ai.runtimeRecovery.messageWithFiles": {
    forms: { one: "The previous Agent run was interrupted and restored as cancelled. {count} file was involved." },
  },
  "editor.definitionResults": { forms: { one: "Found {count} definition" } },
  "editor.declarationResults": { forms: { one: "Found {count} declaration" } },
  "editor.referenceResults": { forms: { one: "Found {count} reference" } },
  "editor.matchCount": { forms: { one: "{count} match" } },
  "editor.replacedCount": { forms: { one: "Replaced {count} occurrence" } },
  "ai.tabsCount": { forms: { one: "{count} tab" } },
  "ai.resultsCount": { forms: { one: "{count} result" } },
  "editor.diagnosticSummary": {
    params: ["errors", "warnings"],
    forms: {
      "one|one": "{errors} error, {warnings} warning",
      "one|other": "{errors} error, {warnings} warnings",
      "other|one": "{errors} errors, {warnings} warning",
    },
  },
  "ai.modifiedFiles.summary": { forms: { one: "{count} file changed" } },
  "editor.markdown.imagesInserted": { forms: { one: "Inserted {count} image" } },
  "keil.inspectComplete": { forms: { one: "Found {count} Keil Target." } },
  "qtCmake.inspectComplete": { forms: { one: "Found {count} build target." } },
};
