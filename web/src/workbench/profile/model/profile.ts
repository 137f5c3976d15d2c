// The user profile of the interface (the avatar picture and the time of its
// last change): checks and conversions, free of React and of the bridge.
import { isPlainObject } from "../../../platform/storage";

export const USER_AVATAR_MAX_BYTES = 512 * 1024;
export const USER_AVATAR_ACCEPT = "image/png,image/jpeg,image/webp,image/gif";
export const USER_AVATAR_MIME_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif"] as const;
export const USER_AVATAR_OUTPUT_SIZE = 512;
export const USER_AVATAR_OUTPUT_TYPE = "image/webp";
export const USER_AVATAR_OUTPUT_QUALITY = 0.9;
export const USER_PROFILE_STORAGE_KEY = "brackwen.userProfile";

export type UserProfile = { avatarDataUrl?: string; updatedAt: number };
export const EMPTY_USER_PROFILE: UserProfile = Object.freeze({ updatedAt: 0 });

export type AvatarCheck =
  | { ok: true; bytes: number; mimeType: string }
  | { ok: false; reason: "invalid_data_url" | "invalid_type" | "too_large" };

const DATA_URL = /^data:([^;,]+);base64,([A-Za-z0-9+/]+={0,2})$/i;

/** Checks a data URL and computes its decoded size from its length and padding, without decoding it. */
export function validateAvatarDataUrl(text: string): AvatarCheck {
  const match = DATA_URL.exec(text.trim());
  if (!match) return { ok: false, reason: "invalid_data_url" };
  const mimeType = match[1].toLowerCase();
  if (!(USER_AVATAR_MIME_TYPES as readonly string[]).includes(mimeType)) return { ok: false, reason: "invalid_type" };
  const data = match[2];
  if (data.length % 4 === 1) return { ok: false, reason: "invalid_data_url" };
  const padding = data.endsWith("==") ? 2 : data.endsWith("=") ? 1 : 0;
  const bytes = Math.floor((data.length * 3) / 4) - padding;
  if (bytes > USER_AVATAR_MAX_BYTES) return { ok: false, reason: "too_large" };
  return { ok: true, bytes, mimeType };
}

const wholeTime = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? Math.trunc(value) : null;

export function normalizeUserProfile(value: unknown): UserProfile {
  if (!isPlainObject(value)) return { ...EMPTY_USER_PROFILE };
  const profile: UserProfile = { updatedAt: wholeTime(value.updatedAt) ?? 0 };
  if (typeof value.avatarDataUrl === "string") {
    const avatar = value.avatarDataUrl.trim();
    if (avatar !== "" && validateAvatarDataUrl(avatar).ok) profile.avatarDataUrl = avatar;
  }
  return profile;
}

export function isUserProfileNewer(a: UserProfile, b: UserProfile): boolean {
  return a.updatedAt > b.updatedAt;
}

/** The larger of now and one more than the previous time, so that two saves in one millisecond differ. */
export function nextUserProfileUpdatedAt(previous: number, now: number = Date.now()): number {
  return Math.max(now, previous + 1);
}

/** The record to store; an avatar that fails the check fails with its reason. */
export function userProfileForWrite(profile: UserProfile, now: number = Date.now()): UserProfile {
  const record: UserProfile = { updatedAt: wholeTime(profile.updatedAt) ?? now };
  const avatar = profile.avatarDataUrl?.trim() ?? "";
  if (avatar !== "") {
    const check = validateAvatarDataUrl(avatar);
    if (!check.ok) throw new Error(check.reason);
    // The avatar comes first, as in the stored file.
    return { avatarDataUrl: avatar, updatedAt: record.updatedAt };
  }
  return record;
}

export function userProfileText(record: UserProfile): string {
  return `${JSON.stringify(record, null, 2)}\n`;
}

/** A picture the crop dialog accepts: by its media type, or else by its name. */
export function isSupportedAvatarSourceFile(file: { type: string; name: string }): boolean {
  const type = file.type.trim().toLowerCase();
  if ((USER_AVATAR_MIME_TYPES as readonly string[]).includes(type)) return true;
  return /\.(png|jpe?g|webp|gif)$/i.test(file.name);
}
