import { type ChangeEvent, useCallback, useEffect, useRef, useState } from "react";
import type { Area, Point } from "react-easy-crop";
import { errorI18nMessage, i18nMessage, type StatusMessage } from "../../shared/i18n/model/translate";
import { createCompressedAvatarDataUrl } from "./avatarImage";
import {
  EMPTY_USER_PROFILE,
  isSupportedAvatarSourceFile,
  isUserProfileNewer,
  nextUserProfileUpdatedAt,
  normalizeUserProfile,
  type UserProfile,
  validateAvatarDataUrl,
} from "../../workbench/profile/model/profile";
import { loadUserProfile, saveUserProfile } from "./profile-files";

export type UserAvatarCropDialog = {
  imageDataUrl: string;
  crop: Point;
  zoom: number;
  area: Area | null;
  saving: boolean;
};

function readFileAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("Unable to read selected image"));
    reader.onerror = () => reject(new Error("Unable to read selected image"));
    reader.readAsDataURL(file);
  });
}

/** The user's avatar: loading it, choosing and cropping a new one, and a newer copy from the remote service. */
export function useUserProfile(options: {
  setStatus: (message: StatusMessage) => void;
  setUserMenuOpen: (open: boolean) => void;
}) {
  const { setStatus, setUserMenuOpen } = options;
  const [userProfile, setUserProfile] = useState<UserProfile>(EMPTY_USER_PROFILE);
  const latest = useRef<UserProfile>(EMPTY_USER_PROFILE);
  const [userAvatarCropDialog, setCropDialog] = useState<UserAvatarCropDialog | null>(null);
  const [userAvatarFeedback, setFeedback] = useState<StatusMessage | null>(null);
  const userAvatarInputRef = useRef<HTMLInputElement | null>(null);

  const adopt = useCallback((profile: UserProfile) => {
    latest.current = profile;
    setUserProfile(profile);
  }, []);

  const report = useCallback(
    (message: StatusMessage) => {
      setFeedback(message);
      setStatus(message);
    },
    [setStatus],
  );

  useEffect(() => {
    let live = true;
    loadUserProfile().then(
      (profile) => {
        if (live) adopt(profile);
      },
      (error: unknown) => {
        if (live) setStatus(errorI18nMessage(error));
      },
    );
    return () => {
      live = false;
    };
  }, [adopt, setStatus]);

  const openUserAvatarPicker = useCallback(() => userAvatarInputRef.current?.click(), []);
  // The view's callback ref for the hidden input.
  const setUserAvatarInput = useCallback((input: HTMLInputElement | null) => {
    userAvatarInputRef.current = input;
  }, []);

  const handleUserAvatarSelected = useCallback(
    async (event: ChangeEvent<HTMLInputElement>) => {
      const input = event.currentTarget;
      const file = input.files?.[0];
      // Cleared, so that the same file can be chosen again.
      input.value = "";
      if (!file) return;
      if (!isSupportedAvatarSourceFile(file)) {
        report(i18nMessage("status.userAvatarInvalid"));
        return;
      }
      let imageDataUrl: string;
      try {
        imageDataUrl = await readFileAsDataUrl(file);
      } catch (error) {
        report(errorI18nMessage(error));
        return;
      }
      setFeedback(null);
      setUserMenuOpen(false);
      setCropDialog({ imageDataUrl, crop: { x: 0, y: 0 }, zoom: 1, area: null, saving: false });
    },
    [report, setUserMenuOpen],
  );

  const updateUserAvatarCrop = useCallback((crop: Point) => setCropDialog((d) => (d ? { ...d, crop } : d)), []);
  const updateUserAvatarZoom = useCallback((zoom: number) => setCropDialog((d) => (d ? { ...d, zoom } : d)), []);
  const handleUserAvatarCropComplete = useCallback(
    (_area: Area, areaPixels: Area) => setCropDialog((d) => (d ? { ...d, area: areaPixels } : d)),
    [],
  );
  const cancelUserAvatarCrop = useCallback(() => setCropDialog(null), []);

  const saveCroppedUserAvatar = useCallback(async () => {
    const dialog = userAvatarCropDialog;
    if (!dialog || !dialog.area || dialog.saving) return;
    setCropDialog({ ...dialog, saving: true });
    const stopSaving = () => setCropDialog((d) => (d ? { ...d, saving: false } : d));
    try {
      const dataUrl = await createCompressedAvatarDataUrl(dialog.imageDataUrl, dialog.area);
      if (!validateAvatarDataUrl(dataUrl).ok) {
        report(i18nMessage("status.userAvatarInvalid"));
        stopSaving();
        return;
      }
      const saved = await saveUserProfile({
        avatarDataUrl: dataUrl,
        updatedAt: nextUserProfileUpdatedAt(latest.current.updatedAt),
      });
      adopt(saved);
      report(i18nMessage("status.userAvatarSaved"));
      setUserMenuOpen(true);
      setCropDialog(null);
    } catch {
      report(i18nMessage("status.userAvatarCompressFailed"));
      stopSaving();
    }
  }, [adopt, report, setUserMenuOpen, userAvatarCropDialog]);

  /** A profile the remote-agent service reports; only a newer one replaces the local one. */
  const handleRemoteUserProfile = useCallback(
    (value: unknown) => {
      const profile = normalizeUserProfile(value);
      if (!isUserProfileNewer(profile, latest.current)) return;
      adopt(profile);
      saveUserProfile(profile).catch((error: unknown) => setStatus(errorI18nMessage(error)));
    },
    [adopt, setStatus],
  );

  return {
    userProfile,
    userAvatarInputRef,
    setUserAvatarInput,
    openUserAvatarPicker,
    handleUserAvatarSelected,
    userAvatarCropDialog,
    updateUserAvatarCrop,
    updateUserAvatarZoom,
    handleUserAvatarCropComplete,
    cancelUserAvatarCrop,
    saveCroppedUserAvatar,
    userAvatarFeedback,
    handleRemoteUserProfile,
  };
}
