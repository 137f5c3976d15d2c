// The workbench's remote-agent state: configuration, status, the client's
// lifetime, the workspace registration and the sign-in handlers. Any change
// of configuration, mode, codes or device id replaces the client.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { i18nMessage, type StatusMessage } from "../../../shared/i18n/model/translate";
import type { AiSettings } from "../../../workbench/ai-settings/model/model";
import type { BrokerAccess } from "../run/config";
import type { RemoteFinalResult } from "../run/remote";
import { normalizeWorkspacePath } from "../../../workbench/workspace/model/workspaceKey";
import type { UserProfile } from "../../../workbench/profile/model/profile";
import {
  RemoteAgentClient,
  type LoginEmailCodeChallenge,
  type RemoteAgentStatus,
  type RemoteAuthMode,
  type RemoteCommand,
  type RemoteCommandCancel,
  type RemoteCommandReply,
} from "./client";
import {
  effectiveRemoteAgentConfig,
  feedbackUrlFromRemoteAgentConfig,
  hasRequiredRemoteAgentConfig,
  normalizeRemoteAgentUrl,
  readDeviceTrustToken,
  readRemoteAgentConfig,
  readRemoteAgentDeviceId,
  REMOTE_AGENT_INSTANCE_ID,
  RESTART_REQUIRED_CODE,
  RESTART_REQUIRED_MESSAGE,
  webSearchBrokerUrlFromRemoteAgentConfig,
  writeRemoteAgentConfig,
  type RemoteAgentConfig,
} from "./config";
import {
  applyRemoteModelConfigUpdate,
  buildRemoteModelConfigState,
  MODEL_CONFIG_UNAVAILABLE,
  type RemoteModelConfigResult,
  type RemoteModelConfigUpdate,
} from "./modelConfig";
import { tellHostRemoteAgentAddress } from "../../../platform/bridge/hostSettings";
import type { PanelSessions, RemotePanelActions, RemotePanelLink } from "./panelLink";
import { createDebouncer, REGISTER_DEBOUNCE_MS } from "./timers";
import { buildRemoteWorkspaceDescriptors, type RemoteWorkspaceDescriptor } from "./workspaces";

export const OPEN_POLL_MS = 100;
export const OPEN_TIMEOUT_MS = 60_000;

type Translate = (key: string, params?: Record<string, string | number>) => string;

export type RemoteAgentOptions = {
  workspacePath: string | null;
  recentWorkspaces: readonly string[];
  openRemoteWorkspacePath: (path: string) => Promise<boolean>;
  saveModelsConfig: (settings: AiSettings) => Promise<unknown>;
  restoreAiSettings: (settings: AiSettings) => void;
  userProfile: UserProfile;
  handleRemoteUserProfile: (profile: UserProfile) => void;
  setStatus: (message: StatusMessage) => void;
  openSettings: (section: "network") => void;
  closeUserMenu: () => void;
  t: Translate;
};

const DISABLED: RemoteAgentStatus = { state: "disabled", message: "Remote Agent disabled" };

const sleep = (ms: number) => new Promise<void>((resolve) => globalThis.setTimeout(resolve, ms));

export function useRemoteAgent(options: RemoteAgentOptions) {
  const [config, setConfig] = useState<RemoteAgentConfig>(() => readRemoteAgentConfig());
  const [status, setRemoteStatus] = useState<RemoteAgentStatus>(DISABLED);
  const [authMode, setAuthMode] = useState<RemoteAuthMode>("login");
  const [registrationEmailCode, setRegistrationEmailCode] = useState("");
  const [loginEmailCode, setLoginEmailCode] = useState("");
  const [challenge, setChallenge] = useState<LoginEmailCodeChallenge | null>(null);
  const [deviceId] = useState(() => readRemoteAgentDeviceId());
  const [trustTokenChanges, setTrustTokenChanges] = useState(0);
  const [panelSessions, setPanelSessions] = useState<PanelSessions | null>(null);
  const live = useRef(options);
  useLayoutEffect(() => {
    live.current = options;
  });
  const panel = useRef<RemotePanelActions | null>(null);
  const client = useRef<RemoteAgentClient | null>(null);
  const remoteRequests = useRef(new Set<string>());

  const effective = effectiveRemoteAgentConfig(config);
  const brokerUrl = webSearchBrokerUrlFromRemoteAgentConfig(config);
  const feedbackUrl = feedbackUrlFromRemoteAgentConfig(config);
  const connected = config.enabled && status.state === "connected";

  // The page policy admits only the service the page uses, and the host
  // learns it from here. A page keeps the policy it was loaded with, so a
  // service chosen now is reached after the next start; until then the
  // status says so instead of a failed connection.
  const hostAddress = normalizeRemoteAgentUrl(effective.serverUrl) ?? "";
  const [hostAdmits, setHostAdmits] = useState(true);
  useEffect(() => {
    let current = true;
    void tellHostRemoteAgentAddress(hostAddress).then((admitted) => {
      if (current) setHostAdmits(admitted);
    });
    return () => {
      current = false;
    };
  }, [hostAddress]);
  const shownStatus: RemoteAgentStatus =
    config.enabled && !hostAdmits ? { state: "error", message: RESTART_REQUIRED_MESSAGE, code: RESTART_REQUIRED_CODE } : status;

  // Sessions count for the open workspace only.
  const openSessions =
    panelSessions && options.workspacePath !== null && panelSessions.workspaceKey === normalizeWorkspacePath(options.workspacePath)
      ? panelSessions
      : null;
  const workspaces = useMemo<RemoteWorkspaceDescriptor[]>(
    () =>
      buildRemoteWorkspaceDescriptors({
        instanceId: REMOTE_AGENT_INSTANCE_ID,
        currentPath: options.workspacePath,
        recentPaths: options.recentWorkspaces,
        sessions: openSessions,
        now: Date.now(),
      }),
    [options.workspacePath, options.recentWorkspaces, openSessions],
  );
  const workspacesRef = useRef(workspaces);
  useLayoutEffect(() => {
    workspacesRef.current = workspaces;
  });

  const updateRemoteAgentConfig = useCallback((patch: Partial<RemoteAgentConfig>) => {
    setConfig((previous) => writeRemoteAgentConfig({ ...previous, ...patch }));
  }, []);

  const modelConfig = useCallback(() => (panel.current ? buildRemoteModelConfigState(panel.current.settings()) : null), []);

  const runCommand = useCallback(async (command: RemoteCommand): Promise<RemoteCommandReply> => {
    const { t } = live.current;
    const started = Date.now();
    for (;;) {
      const target = workspacesRef.current.find((item) => item.id === command.workspaceId);
      if (!target) return { ok: false, message: t("ai.remote.workspaceNotRegistered") };
      const ready = target.current && target.sessions !== undefined && panel.current !== null;
      if (ready && panel.current) {
        const reply = await panel.current.runCommand(command.requestId, command.sessionId, command.text);
        if (reply.ok) remoteRequests.current.add(command.requestId);
        return reply;
      }
      if (!target.current) {
        const opened = await live.current.openRemoteWorkspacePath(target.path);
        if (!opened) return { ok: false, message: t("ai.remote.openFailed", { label: target.label }) };
      }
      // Waits for the workspace to become the open one with its sessions loaded.
      for (;;) {
        if (Date.now() - started >= OPEN_TIMEOUT_MS) return { ok: false, message: t("ai.remote.openTimedOut", { label: target.label }) };
        await sleep(OPEN_POLL_MS);
        const now = workspacesRef.current.find((item) => item.key === target.key);
        if (now?.current && now.sessions !== undefined && panel.current) break;
      }
      command = { ...command, workspaceId: workspacesRef.current.find((item) => item.key === target.key)?.id ?? command.workspaceId };
    }
  }, []);

  const cancelCommand = useCallback(async (cancel: RemoteCommandCancel): Promise<RemoteCommandReply> => {
    remoteRequests.current.delete(cancel.requestId);
    if (!panel.current) return { ok: false, message: live.current.t("ai.remote.agentBusy") };
    return panel.current.cancelCommand(cancel.requestId);
  }, []);

  const updateModelConfig = useCallback(async (update: RemoteModelConfigUpdate): Promise<RemoteModelConfigResult> => {
    if (!panel.current) return { ok: false, message: MODEL_CONFIG_UNAVAILABLE, config: null };
    return applyRemoteModelConfigUpdate(
      panel.current.settings(),
      update,
      async (next) => {
        await live.current.saveModelsConfig(next);
      },
      (previous) => live.current.restoreAiSettings(previous),
    );
  }, []);

  const handleRemoteRegistered = useCallback(() => {
    setConfig((previous) => writeRemoteAgentConfig({ ...previous, enabled: false }));
    setAuthMode("login");
    setRegistrationEmailCode("");
    setLoginEmailCode("");
    setRemoteStatus({ state: "disabled", message: "Remote Agent disabled", code: "registered" });
    live.current.setStatus(i18nMessage("status.remoteRegistered"));
  }, []);

  const handleRemoteLoginEmailCodeRequired = useCallback((next: LoginEmailCodeChallenge) => {
    setAuthMode("login");
    setLoginEmailCode("");
    setChallenge(next);
    live.current.openSettings("network");
    live.current.setStatus(i18nMessage("status.remoteLoginEmailCodeRequired"));
  }, []);

  const handleRemoteLoginEmailCodeAccepted = useCallback(() => {
    setLoginEmailCode("");
    setChallenge(null);
  }, []);

  // The stored token is read again whenever the client reports a change.
  const handleRemoteDeviceTrustTokenChange = useCallback((_token: string) => setTrustTokenChanges((count) => count + 1), []);
  const trustToken = useMemo(
    () => readDeviceTrustToken(effectiveRemoteAgentConfig(config).serverUrl, config.username, deviceId),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a change count forces the re-read
    [config, deviceId, trustTokenChanges],
  );
  // A new client's "disabled" keeps the code of the disabled state it replaces (such as "registered").
  const handleRemoteStatusChange = useCallback(
    (next: RemoteAgentStatus) => setRemoteStatus((previous) => (next.state === "disabled" && previous.state === "disabled" ? previous : next)),
    [],
  );

  // One client per configuration, mode, codes and device id.
  useEffect(() => {
    const created = new RemoteAgentClient({
      config,
      authMode,
      registrationEmailCode,
      loginEmailCode,
      deviceId,
      getWorkspaces: () => workspacesRef.current,
      getProfile: () => live.current.userProfile,
      getModelConfig: modelConfig,
      onCommand: runCommand,
      onCommandCancel: cancelCommand,
      onModelConfigUpdate: updateModelConfig,
      onProfileState: (profile) => live.current.handleRemoteUserProfile(profile),
      onDeviceTrustTokenChange: handleRemoteDeviceTrustTokenChange,
      onRegistered: handleRemoteRegistered,
      onLoginEmailCodeRequired: handleRemoteLoginEmailCodeRequired,
      onLoginEmailCodeAccepted: handleRemoteLoginEmailCodeAccepted,
      onStatus: handleRemoteStatusChange,
    });
    client.current = created;
    created.connect();
    return () => {
      created.disconnect();
      if (client.current === created) client.current = null;
    };
  }, [
    config,
    authMode,
    registrationEmailCode,
    loginEmailCode,
    deviceId,
    modelConfig,
    runCommand,
    cancelCommand,
    updateModelConfig,
    handleRemoteDeviceTrustTokenChange,
    handleRemoteRegistered,
    handleRemoteLoginEmailCodeRequired,
    handleRemoteLoginEmailCodeAccepted,
    handleRemoteStatusChange,
  ]);

  // The workspaces are registered 300 ms after the last change.
  const [registration] = useState(() => createDebouncer(() => client.current?.registerWorkspaces(), REGISTER_DEBOUNCE_MS));
  useEffect(() => {
    registration.trigger();
  }, [registration, workspaces]);
  useEffect(() => () => registration.cancel(), [registration]);

  // A local avatar change reaches the service.
  useEffect(() => {
    client.current?.sendProfileUpdate(options.userProfile);
  }, [options.userProfile]);

  const brokerAccess: BrokerAccess = useMemo(
    () =>
      connected
        ? {
            allowed: true,
            accountUsername: effective.username.trim(),
            accountDeviceId: deviceId,
            ...(trustToken ? { accountDeviceTrustToken: trustToken } : {}),
            ...(brokerUrl ? { brokerBaseUrl: brokerUrl } : {}),
          }
        : { allowed: false },
    [connected, effective.username, deviceId, trustToken, brokerUrl],
  );
  const brokerAccessRef = useRef(brokerAccess);
  useLayoutEffect(() => {
    brokerAccessRef.current = brokerAccess;
  });

  const panelLink = useMemo<RemotePanelLink>(
    () => ({
      attach: (actions) => {
        panel.current = actions;
      },
      publishSessions: (sessions) => setPanelSessions(sessions),
      brokerAccess: () => brokerAccessRef.current,
      reportRemoteCommandResult: (requestId: string, result: RemoteFinalResult) => {
        if (!remoteRequests.current.delete(requestId)) return;
        client.current?.sendCommandStatus(requestId, result.failed ? "failed" : "completed", result.message);
      },
    }),
    [],
  );

  const checkConfig = (): boolean => {
    if (hasRequiredRemoteAgentConfig(config)) return true;
    live.current.setStatus(i18nMessage("status.remoteLoginNeedsConfig"));
    live.current.openSettings("network");
    return false;
  };

  const handleRemoteLogin = () => {
    if (!checkConfig()) return;
    setAuthMode("login");
    setRegistrationEmailCode("");
    setLoginEmailCode("");
    setChallenge(null);
    setConfig((previous) => writeRemoteAgentConfig({ ...previous, enabled: true }));
    setRemoteStatus({ state: "connecting", message: "Connecting to Remote Agent broker" });
    live.current.closeUserMenu();
    live.current.setStatus(i18nMessage("status.remoteLoginStarted"));
  };

  const handleRemoteRegister = (code: string) => {
    if (!checkConfig()) return;
    setAuthMode("register");
    setRegistrationEmailCode(code.trim());
    setLoginEmailCode("");
    setChallenge(null);
    setConfig((previous) => writeRemoteAgentConfig({ ...previous, enabled: true }));
    setRemoteStatus({ state: "connecting", message: "Connecting to Remote Agent broker" });
    live.current.setStatus(i18nMessage("status.remoteRegisterStarted"));
  };

  const handleRemoteLoginEmailCode = (code: string) => {
    if (!checkConfig()) return;
    setAuthMode("login");
    setLoginEmailCode(code.trim());
    setConfig((previous) => writeRemoteAgentConfig({ ...previous, enabled: true }));
  };

  const handleRemoteLogout = () => {
    setConfig((previous) => writeRemoteAgentConfig({ ...previous, enabled: false }));
    setAuthMode("login");
    setRegistrationEmailCode("");
    setLoginEmailCode("");
    setChallenge(null);
    setRemoteStatus(DISABLED);
    live.current.setStatus(i18nMessage("status.remoteLoggedOut"));
  };

  return {
    config,
    status: shownStatus,
    authMode,
    deviceId,
    deviceTrustToken: trustToken,
    workspaces,
    challenge,
    loggedIn: connected,
    brokerAccess,
    brokerUrl,
    feedbackUrl,
    panelLink,
    updateRemoteAgentConfig,
    handleRemoteLogin,
    handleRemoteLogout,
    handleRemoteRegister,
    handleRemoteRegistered,
    handleRemoteLoginEmailCode,
    handleRemoteLoginEmailCodeRequired,
    handleRemoteLoginEmailCodeAccepted,
    handleRemoteDeviceTrustTokenChange,
    handleRemoteStatusChange,
  };
}

export type RemoteAgent = ReturnType<typeof useRemoteAgent>;
