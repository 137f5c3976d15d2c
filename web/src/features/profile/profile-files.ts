// Loading and saving the user profile: through the backend in the desktop
// runtime, in local storage in a plain browser.
import { commands, isDesktopRuntime } from "../../platform/bridge";
import { readStoredJson, writeStoredText } from "../../platform/storage";
import {
  EMPTY_USER_PROFILE,
  normalizeUserProfile,
  USER_PROFILE_STORAGE_KEY,
  type UserProfile,
  userProfileForWrite,
  userProfileText,
} from "../../workbench/profile/model/profile";

export async function loadUserProfile(): Promise<UserProfile> {
  if (!isDesktopRuntime()) return normalizeUserProfile(readStoredJson(USER_PROFILE_STORAGE_KEY));
  const reply = await commands.aiReadUserProfile();
  if (reply.contents === null) return { ...EMPTY_USER_PROFILE };
  return normalizeUserProfile(JSON.parse(reply.contents));
}

export async function saveUserProfile(profile: UserProfile): Promise<UserProfile> {
  const record = userProfileForWrite(profile);
  const text = userProfileText(record);
  if (!isDesktopRuntime()) {
    writeStoredText(USER_PROFILE_STORAGE_KEY, text);
    return record;
  }
  const reply = await commands.aiWriteUserProfile({ contents: text });
  return normalizeUserProfile(JSON.parse(reply.contents ?? text));
}
