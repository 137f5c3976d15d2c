// The user profile's contributions: its state for the frame, the user menu in
// the top bar and the avatar cropper over the frame.
import { registerOverlay, registerTopBarItem, registerWorkbenchProvider } from "../../workbench/frame/registry";
import { AvatarCropOverlay, ProfileProvider, UserMenuItem } from "./ProfileParts";

registerWorkbenchProvider(ProfileProvider);
registerTopBarItem({ id: "user-menu", order: 0, Part: UserMenuItem });
registerOverlay({ id: "avatar-crop", order: 20, Part: AvatarCropOverlay });
