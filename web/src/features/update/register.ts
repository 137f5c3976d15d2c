// The update check's contributions: its state and the Help menu's command for
// the frame, and its dialog beside the frame.
import { registerDialog, registerWorkbenchProvider } from "../../workbench/frame/registry";
import { UpdateHost, UpdateProvider } from "./UpdateParts";

registerWorkbenchProvider(UpdateProvider);
registerDialog({ id: "update", order: 10, Part: UpdateHost });
