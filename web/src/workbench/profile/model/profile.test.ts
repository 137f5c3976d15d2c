import { describe, expect, it } from "vitest";
import {
  isSupportedAvatarSourceFile,
  isUserProfileNewer,
  nextUserProfileUpdatedAt,
  normalizeUserProfile,
  userProfileForWrite,
  userProfileText,
  validateAvatarDataUrl,
} from "./profile";

// Base64 data of n bytes, with its padding.
const data = (n: number) => "A".repeat(4 * Math.ceil(n / 3) - ((3 - (n % 3)) % 3)) + "=".repeat((3 - (n % 3)) % 3);

describe("avatar data URLs", () => {
  it.each([
    ["data:image/png;base64,", { ok: false, reason: "invalid_data_url" }],
    ["data:image/png;base64,QQ=x", { ok: false, reason: "invalid_data_url" }],
    ["data:image/png;base64,Q=Q=", { ok: false, reason: "invalid_data_url" }],
    ["data:image/png;base64,QUFBQ", { ok: false, reason: "invalid_data_url" }],
    ["data:image/png;base64,QQ===", { ok: false, reason: "invalid_data_url" }],
    ["data:image/png;base64,QQ ==", { ok: false, reason: "invalid_data_url" }],
    ["data:image/png,QQ==", { ok: false, reason: "invalid_data_url" }],
    ["data:image/png;x=1;base64,QQ==", { ok: false, reason: "invalid_data_url" }],
    ["data:image/svg+xml;base64,PHN2Zz4=", { ok: false, reason: "invalid_type" }],
    ["data:image/png;base64,QQ==", { ok: true, bytes: 1, mimeType: "image/png" }],
    ["data:image/png;base64,QUI=", { ok: true, bytes: 2, mimeType: "image/png" }],
    ["  data:image/gif;base64,QUJD \n", { ok: true, bytes: 3, mimeType: "image/gif" }],
    ["DATA:IMAGE/PNG;BASE64,QQ==", { ok: true, bytes: 1, mimeType: "image/png" }],
    [`data:image/webp;base64,${data(524288)}`, { ok: true, bytes: 524288, mimeType: "image/webp" }],
    [`data:image/webp;base64,${data(524289)}`, { ok: false, reason: "too_large" }],
    [`data:image/jpeg;base64,${data(524287)}`, { ok: true, bytes: 524287, mimeType: "image/jpeg" }],
  ].map(([text, expected]) => [typeof text === "string" && text.length > 60 ? `${text.slice(0, 28)}... (${text.length} chars)` : text, text, expected]))(
    "%s",
    (_label, text, expected) => {
      expect(validateAvatarDataUrl(text as string)).toEqual(expected);
    },
  );
});

describe("user profile", () => {
  it.each([
    [null, { updatedAt: 0 }],
    [[], { updatedAt: 0 }],
    ["x", { updatedAt: 0 }],
    [{ updatedAt: 12.9 }, { updatedAt: 12 }],
    [{ updatedAt: -5 }, { updatedAt: 0 }],
    [{ updatedAt: "123" }, { updatedAt: 0 }],
    [{ updatedAt: 7, avatarDataUrl: " data:image/png;base64,QQ== " }, { updatedAt: 7, avatarDataUrl: "data:image/png;base64,QQ==" }],
    [{ updatedAt: 7, avatarDataUrl: "data:image/svg+xml;base64,PHN2Zz4=" }, { updatedAt: 7 }],
    [{ updatedAt: 7, avatarDataUrl: "   " }, { updatedAt: 7 }],
    [{ updatedAt: 7, name: "x" }, { updatedAt: 7 }],
  ])("normalizes %j", (value, expected) => {
    expect(normalizeUserProfile(value)).toEqual(expected);
  });

  it("orders profiles by time and never repeats one", () => {
    expect(isUserProfileNewer({ updatedAt: 2 }, { updatedAt: 1 })).toBe(true);
    expect(isUserProfileNewer({ updatedAt: 2 }, { updatedAt: 2 })).toBe(false);
    expect(nextUserProfileUpdatedAt(100, 100)).toBe(101);
    expect(nextUserProfileUpdatedAt(100, 500)).toBe(500);
    const first = nextUserProfileUpdatedAt(0, 1000);
    expect(nextUserProfileUpdatedAt(first, 1000)).toBe(first + 1);
  });

  it("writes the avatar before the time and refuses a bad avatar by its reason", () => {
    const record = userProfileForWrite({ avatarDataUrl: " data:image/png;base64,QQ== ", updatedAt: 5.5 }, 99);
    expect(userProfileText(record)).toBe('{\n  "avatarDataUrl": "data:image/png;base64,QQ==",\n  "updatedAt": 5\n}\n');
    expect(userProfileForWrite({ updatedAt: Number.NaN }, 99)).toEqual({ updatedAt: 99 });
    expect(userProfileForWrite({ avatarDataUrl: "", updatedAt: 1 }, 99)).toEqual({ updatedAt: 1 });
    expect(() => userProfileForWrite({ avatarDataUrl: "data:image/bmp;base64,QQ==", updatedAt: 1 })).toThrow("invalid_type");
    expect(() => userProfileForWrite({ avatarDataUrl: "nope", updatedAt: 1 })).toThrow("invalid_data_url");
  });

  it.each([
    [{ type: "", name: "photo.JPG" }, true],
    [{ type: "image/bmp", name: "anim.bmp" }, false],
    [{ type: " IMAGE/PNG ", name: "x" }, true],
    [{ type: "image/svg+xml", name: "logo.svg" }, false],
    [{ type: "application/octet-stream", name: "a.webp" }, true],
    [{ type: "", name: "a.gif.txt" }, false],
  ])("source file %j is supported: %s", (file, supported) => {
    expect(isSupportedAvatarSourceFile(file)).toBe(supported);
  });
});
