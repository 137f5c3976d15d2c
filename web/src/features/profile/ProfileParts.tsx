// The user profile's state, held for the frame: the user menu of the top bar
// and the avatar cropper read it, and the agent's remote service hands it a
// newer copy.
import { createContext, lazy, type ReactNode, Suspense, useContext } from "react";
import { FrameServicesContext, useFrameServices } from "../../workbench/frame/services";
import { UserMenu } from "./UserMenu";
import { useUserProfile } from "./useUserProfile";

// The cropper and its library load when a picture has been picked, not with the page.
const AvatarCropDialog = lazy(() => import("./AvatarCropDialog").then((module) => ({ default: module.AvatarCropDialog })));

const ProfileContext = createContext<ReturnType<typeof useUserProfile> | null>(null);

function useProfile() {
  const profile = useContext(ProfileContext);
  if (!profile) throw new Error("the profile's parts outside its provider");
  return profile;
}

export function ProfileProvider({ children }: { children: ReactNode }) {
  const services = useFrameServices();
  const profile = useUserProfile({ setStatus: services.setStatus, setUserMenuOpen: services.chrome.setUserMenuOpen });
  const value = { ...services, profile: { userProfile: profile.userProfile, handleRemoteUserProfile: profile.handleRemoteUserProfile } };
  return (
    <ProfileContext.Provider value={profile}>
      <FrameServicesContext.Provider value={value}>{children}</FrameServicesContext.Provider>
    </ProfileContext.Provider>
  );
}

/** The user menu of the top bar, with the account's sign-in entries where an account service exists. */
export function UserMenuItem() {
  const { chrome, account } = useFrameServices();
  const profile = useProfile();
  return (
    <UserMenu
      view={{
        open: chrome.userMenuOpen,
        onToggle: chrome.toggleUserMenu,
        userName: account?.userName ?? "",
        signedIn: account?.signedIn ?? false,
        onSignIn: account ? () => chrome.openSettings("network") : undefined,
        onSignOut: account?.signOut,
        avatarDataUrl: profile.userProfile.avatarDataUrl,
        feedback: profile.userAvatarFeedback,
        onSetAvatar: profile.openUserAvatarPicker,
        setFileInput: profile.setUserAvatarInput,
        onFileSelected: (event) => void profile.handleUserAvatarSelected(event),
      }}
      fileInputRef={profile.setUserAvatarInput}
    />
  );
}

/** The avatar cropper, while a picked picture waits to be cropped. */
export function AvatarCropOverlay() {
  const profile = useProfile();
  const dialog = profile.userAvatarCropDialog;
  if (!dialog) return null;
  return (
    <Suspense fallback={null}>
      <AvatarCropDialog
        dialog={dialog}
        onCropChange={profile.updateUserAvatarCrop}
        onZoomChange={profile.updateUserAvatarZoom}
        onCropComplete={profile.handleUserAvatarCropComplete}
        onCancel={profile.cancelUserAvatarCrop}
        onSave={() => void profile.saveCroppedUserAvatar()}
      />
    </Suspense>
  );
}
