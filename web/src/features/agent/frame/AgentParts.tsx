// The agent's state held for the frame: the remote-agent service, the chat's
// context references and the feedback dialog. It offers the account to the
// settings panel and the user menu, and adding files and selections to the
// chat to the explorer and the editor.
import { createContext, lazy, type ReactNode, Suspense, useCallback, useContext, useLayoutEffect, useMemo, useState } from "react";
import { useI18n } from "../../../shared/i18n/I18nProvider";
import { withSelectedAiModel } from "../../../workbench/ai-settings/model/model";
import { EMPTY_USER_PROFILE } from "../../../workbench/profile/model/profile";
import { type AccountService, FrameServicesContext, useFrameServices } from "../../../workbench/frame/services";
import { APP_VERSION } from "../feedback/appVersion";
import { FeedbackDialog } from "../feedback/FeedbackDialog";
import { AiAgentPanel } from "../panel/AiAgentPanel";
import { useAgentContextReferences } from "../panel/useAgentContextReferences";
import { effectiveRemoteAgentConfig } from "../remote-agent/config";
import { useRemoteAgent } from "../remote-agent/useRemoteAgent";

// The phone-number rules are large and wanted only once the account form opens.
const RemoteAccountForm = lazy(() => import("../remote-agent/RemoteAccountForm").then((module) => ({ default: module.RemoteAccountForm })));

type AgentState = {
  remote: ReturnType<typeof useRemoteAgent>;
  context: ReturnType<typeof useAgentContextReferences>;
  feedbackOpen: boolean;
  setFeedbackOpen: (open: boolean) => void;
};

const AgentContext = createContext<AgentState | null>(null);

function useAgentState(): AgentState {
  const state = useContext(AgentContext);
  if (!state) throw new Error("the agent's parts outside its provider");
  return state;
}

export function AgentProvider({ children }: { children: ReactNode }) {
  const { t } = useI18n();
  const services = useFrameServices();
  const { workspace, settings, profile, setStatus, chrome } = services;
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const context = useAgentContextReferences(setStatus);
  const remote = useRemoteAgent({
    workspacePath: workspace.state.workspacePath,
    recentWorkspaces: workspace.state.recentWorkspaces,
    openRemoteWorkspacePath: workspace.openRemoteWorkspacePath,
    saveModelsConfig: settings.saveModelsConfig,
    restoreAiSettings: settings.updateAiSettings,
    userProfile: profile?.userProfile ?? EMPTY_USER_PROFILE,
    handleRemoteUserProfile: profile?.handleRemoteUserProfile ?? (() => undefined),
    setStatus,
    openSettings: chrome.selectSettingsSection,
    closeUserMenu: () => chrome.setUserMenuOpen(false),
    t,
  });
  const { setDerivedBrokerUrl } = settings;
  useLayoutEffect(() => {
    setDerivedBrokerUrl(remote.brokerUrl);
  });
  const account: AccountService = {
    userName: remote.config.username,
    signedIn: remote.loggedIn,
    signOut: remote.handleRemoteLogout,
    remoteSettings: {
      enabled: remote.config.enabled,
      username: remote.config.username,
      password: remote.config.password,
      serverUrl: effectiveRemoteAgentConfig(remote.config).serverUrl,
      state: remote.status.state === "disabled" ? "idle" : remote.status.state,
      message: remote.status.message,
      code: remote.status.code ?? null,
      registeredWorkspaces: remote.loggedIn ? remote.workspaces.map((item) => item.path) : [],
    },
    accountForm: (
      <Suspense fallback={null}>
        <RemoteAccountForm remote={remote} />
      </Suspense>
    ),
  };
  const { addAgentPathContextReference, addAgentSelectionContextReference } = context;
  const agentChat = useMemo(
    () => ({ addPath: addAgentPathContextReference, addSelection: addAgentSelectionContextReference }),
    [addAgentPathContextReference, addAgentSelectionContextReference],
  );
  const value = {
    ...services,
    account,
    agentChat,
    commands: { ...services.commands, openFeedback: { run: () => setFeedbackOpen(true), enabled: remote.feedbackUrl !== "" } },
  };
  return (
    <AgentContext.Provider value={{ remote, context, feedbackOpen, setFeedbackOpen }}>
      <FrameServicesContext.Provider value={value}>{children}</FrameServicesContext.Provider>
    </AgentContext.Provider>
  );
}

/** The agent panel in the right-hand aside. */
export function AgentPane() {
  const { workspace, settings, frame, editor, chrome, profile, setStatus } = useFrameServices();
  const { remote, context } = useAgentState();
  const { aiSettings, updateAiSettings } = settings;
  const applySessionModel = useCallback(
    ({ providerId, modelId }: { providerId: string; modelId: string }) => {
      const provider = aiSettings.providers.find((item) => item.id === providerId);
      if (!provider?.models.some((model) => model.id === modelId)) return;
      updateAiSettings(withSelectedAiModel(aiSettings, providerId, modelId));
    },
    [aiSettings, updateAiSettings],
  );
  const { openAgentModifiedFileDiff, openWebUrlInTab } = editor.files;
  const agentWorkbench = useMemo(
    () => ({ ...workspace.agentWorkbench, openAgentModifiedFileDiff, openWebUrlInTab }),
    [openAgentModifiedFileDiff, openWebUrlInTab, workspace.agentWorkbench],
  );
  return (
    <AiAgentPanel
      workspacePath={workspace.state.workspacePath}
      aiSettings={aiSettings}
      onSessionModelSelected={applySessionModel}
      onWorkspaceSettled={frame.markAgentWorkspaceStateSettled}
      context={context}
      workbench={agentWorkbench}
      setStatus={setStatus}
      onOpenSettings={() => chrome.openSettings("ai")}
      onUpdateAiSettings={updateAiSettings}
      remote={remote.panelLink}
      exportSecrets={remote.deviceTrustToken ? [remote.deviceTrustToken] : []}
      userAvatarUrl={profile?.userProfile.avatarDataUrl}
    />
  );
}

/** The feedback dialog, while Help → Feedback has it open. */
export function FeedbackHost() {
  const { settings, workspace } = useFrameServices();
  const { remote, feedbackOpen, setFeedbackOpen } = useAgentState();
  if (!feedbackOpen) return null;
  return (
    <FeedbackDialog
      endpoint={remote.feedbackUrl}
      settings={settings.aiSettings}
      extraSecrets={remote.deviceTrustToken ? [remote.deviceTrustToken] : []}
      appVersion={APP_VERSION}
      defaultContact={remote.config.email}
      workspacePath={workspace.state.workspacePath}
      onClose={() => setFeedbackOpen(false)}
    />
  );
}
