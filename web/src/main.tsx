import { prepareWindow, readWindowKind } from "./bootstrap";
import { drawStartFrame } from "./startFrame";

const windowKind = readWindowKind(window.location.search);
prepareWindow(windowKind);

const container = document.getElementById("root");
if (container) {
  // This first script is small: the main window shows its frame at once, and
  // the interface (most of the page's script) loads behind it and replaces it.
  if (windowKind === "main") drawStartFrame(container);
  void import("./startApp").then(({ startApp }) => startApp(container, windowKind));
}
