// Help → About: its command for the frame and its dialog beside the frame.
import { registerDialog, registerWorkbenchProvider } from "../../workbench/frame/registry";
import { AboutHost, AboutProvider } from "./AboutHost";

registerWorkbenchProvider(AboutProvider);
registerDialog({ id: "about", order: 20, Part: AboutHost });
