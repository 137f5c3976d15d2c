export * from "./dialogs";
export * from "./events";
export * from "./hostSettings";
export * from "./notifications";
export * from "./runtime";
export * from "./shell";
export * from "./window";
export * as commands from "./commands";
