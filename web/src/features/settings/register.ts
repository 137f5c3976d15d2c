// The settings panel, drawn over the frame while the chrome has it open.
import { registerOverlay } from "../../workbench/frame/registry";
import { SettingsOverlay } from "./SettingsOverlay";

registerOverlay({ id: "settings", order: 10, Part: SettingsOverlay });
