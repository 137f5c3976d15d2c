import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installMemoryBridge, type MemoryBridge } from "../../platform/bridge/memory-transport";
import { createCompressedAvatarDataUrl } from "./avatarImage";
import { USER_PROFILE_STORAGE_KEY } from "../../workbench/profile/model/profile";
import { loadUserProfile, saveUserProfile } from "./profile-files";
import { useUserProfile } from "./useUserProfile";

// The canvas work needs a real browser; here its result is chosen per test.
vi.mock("./avatarImage", () => ({ createCompressedAvatarDataUrl: vi.fn() }));

let memory: MemoryBridge | null = null;
afterEach(() => {
  memory?.uninstall();
  memory = null;
  localStorage.clear();
});

describe("user profile storage", () => {
  it("uses local storage only outside the desktop runtime", async () => {
    expect(await loadUserProfile()).toEqual({ updatedAt: 0 });
    await saveUserProfile({ updatedAt: 5, avatarDataUrl: "data:image/png;base64,QQ==" });
    expect(localStorage.getItem(USER_PROFILE_STORAGE_KEY)).toBe('{\n  "avatarDataUrl": "data:image/png;base64,QQ==",\n  "updatedAt": 5\n}\n');
    expect(await loadUserProfile()).toEqual({ updatedAt: 5, avatarDataUrl: "data:image/png;base64,QQ==" });

    localStorage.clear();
    memory = installMemoryBridge({
      handlers: {
        ai_read_user_profile: () => ({ path: "/u/config/user_profile.json", contents: null }),
        ai_write_user_profile: (args) => ({ path: "/u/config/user_profile.json", contents: String(args?.contents) }),
      },
    });
    expect(await loadUserProfile()).toEqual({ updatedAt: 0 });
    expect(await saveUserProfile({ updatedAt: 6 })).toEqual({ updatedAt: 6 });
    expect(localStorage.getItem(USER_PROFILE_STORAGE_KEY)).toBeNull();
    await expect(saveUserProfile({ updatedAt: 7, avatarDataUrl: "data:image/bmp;base64,QQ==" })).rejects.toThrow("invalid_type");
  });
});

describe("remote profiles", () => {
  it("takes only a newer profile and writes it", async () => {
    const writes: string[] = [];
    memory = installMemoryBridge({
      handlers: {
        ai_read_user_profile: () => ({ path: "/u/config/user_profile.json", contents: '{\n  "updatedAt": 10\n}\n' }),
        ai_write_user_profile: (args) => {
          writes.push(String(args?.contents));
          return { path: "/u/config/user_profile.json", contents: String(args?.contents) };
        },
      },
    });
    const setStatus = vi.fn();
    const { result } = renderHook(() => useUserProfile({ setStatus, setUserMenuOpen: vi.fn() }));
    await waitFor(() => expect(result.current.userProfile.updatedAt).toBe(10));
    act(() => result.current.handleRemoteUserProfile({ updatedAt: 10, avatarDataUrl: "data:image/png;base64,QQ==" }));
    expect(result.current.userProfile).toEqual({ updatedAt: 10 });
    // A newer one with a picture the check refuses is kept without the picture.
    act(() => result.current.handleRemoteUserProfile({ updatedAt: 11, avatarDataUrl: "data:image/svg+xml;base64,PHN2Zz4=" }));
    expect(result.current.userProfile).toEqual({ updatedAt: 11 });
    await waitFor(() => expect(writes).toEqual(['{\n  "updatedAt": 11\n}\n']));
    expect(setStatus).not.toHaveBeenCalled();
  });

  it("refuses a picked file of another kind and keeps the menu open", async () => {
    const setStatus = vi.fn();
    const setUserMenuOpen = vi.fn();
    const { result } = renderHook(() => useUserProfile({ setStatus, setUserMenuOpen }));
    const input = document.createElement("input");
    input.type = "file";
    const file = new File(["BM"], "anim.bmp", { type: "image/bmp" });
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    await act(() => result.current.handleUserAvatarSelected({ currentTarget: input } as never));
    expect(setStatus).toHaveBeenCalledWith({ type: "translation", key: "status.userAvatarInvalid" });
    expect(result.current.userAvatarFeedback).toEqual({ type: "translation", key: "status.userAvatarInvalid" });
    expect(setUserMenuOpen).not.toHaveBeenCalled();
    expect(result.current.userAvatarCropDialog).toBeNull();
  });
});

describe("saving a cropped avatar", () => {
  async function openCrop() {
    const setStatus = vi.fn();
    const setUserMenuOpen = vi.fn();
    const hook = renderHook(() => useUserProfile({ setStatus, setUserMenuOpen }));
    const input = document.createElement("input");
    Object.defineProperty(input, "files", { value: [new File(["png"], "photo.JPG", { type: "" })], configurable: true });
    await act(() => hook.result.current.handleUserAvatarSelected({ currentTarget: input } as never));
    expect(setUserMenuOpen).toHaveBeenLastCalledWith(false);
    const area = { x: 0, y: 0, width: 10, height: 10 };
    act(() => hook.result.current.handleUserAvatarCropComplete(area, area));
    return { hook, setStatus, setUserMenuOpen };
  }

  it.each([
    ["a picture still too large", () => Promise.resolve(`data:image/webp;base64,${"A".repeat(700_000)}`), "status.userAvatarInvalid"],
    ["a failed compression", () => Promise.reject(new Error("Unable to export avatar image")), "status.userAvatarCompressFailed"],
  ])("keeps the dialog open after %s", async (_name, result, key) => {
    vi.mocked(createCompressedAvatarDataUrl).mockImplementation(result);
    const { hook, setStatus } = await openCrop();
    await act(() => hook.result.current.saveCroppedUserAvatar());
    expect(setStatus).toHaveBeenLastCalledWith({ type: "translation", key });
    expect(hook.result.current.userAvatarCropDialog).toMatchObject({ saving: false });
    expect(localStorage.getItem(USER_PROFILE_STORAGE_KEY)).toBeNull();
  });

  it("saves a valid avatar with a time after the last one and opens the user menu", async () => {
    vi.mocked(createCompressedAvatarDataUrl).mockResolvedValue("data:image/webp;base64,UklGRg==");
    const { hook, setStatus, setUserMenuOpen } = await openCrop();
    await act(() => hook.result.current.saveCroppedUserAvatar());
    expect(setStatus).toHaveBeenLastCalledWith({ type: "translation", key: "status.userAvatarSaved" });
    expect(setUserMenuOpen).toHaveBeenLastCalledWith(true);
    expect(hook.result.current.userAvatarCropDialog).toBeNull();
    const first = hook.result.current.userProfile;
    expect(first).toMatchObject({ avatarDataUrl: "data:image/webp;base64,UklGRg==" });
    await openCropAgain(hook);
    expect(hook.result.current.userProfile.updatedAt).toBeGreaterThan(first.updatedAt);
  });
});

async function openCropAgain(hook: { result: { current: ReturnType<typeof useUserProfile> } }) {
  const input = document.createElement("input");
  Object.defineProperty(input, "files", { value: [new File(["png"], "b.png", { type: "image/png" })], configurable: true });
  await act(() => hook.result.current.handleUserAvatarSelected({ currentTarget: input } as never));
  const area = { x: 0, y: 0, width: 10, height: 10 };
  act(() => hook.result.current.handleUserAvatarCropComplete(area, area));
  await act(() => hook.result.current.saveCroppedUserAvatar());
}
