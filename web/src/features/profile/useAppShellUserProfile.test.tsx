import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installMemoryBridge, type MemoryBridge } from "../../platform/bridge/memory-transport";
import { USER_PROFILE_STORAGE_KEY } from "./model";
import { loadUserProfile, saveUserProfile } from "./profile-files";
import { useAppShellUserProfile } from "./useAppShellUserProfile";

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
    const { result } = renderHook(() => useAppShellUserProfile({ setStatus, setUserMenuOpen: vi.fn() }));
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
    const { result } = renderHook(() => useAppShellUserProfile({ setStatus, setUserMenuOpen }));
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
