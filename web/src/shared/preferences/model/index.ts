export * from "./editor";
export * from "./keys";
export * from "./migrations";
export * from "./theme";
