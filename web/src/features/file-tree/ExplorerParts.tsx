// The explorer: its file actions held for the frame (the editor and the File
// menu use them), its side view and its activity bar button.
import { createContext, type ReactNode, useContext } from "react";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { ActivityButton, EXPLORER_ICON_PATH, FrameIcon } from "../../workbench/frame/ActivityButton";
import { FrameServicesContext, useFrameServices } from "../../workbench/frame/services";
import { useSideViewState } from "../../workbench/frame/sideView";
import { FileTree } from "./FileTree";
import { type FileTreeActions, useFileTreeActions } from "./useFileTreeActions";

const ExplorerContext = createContext<FileTreeActions | null>(null);

export function ExplorerProvider({ children }: { children: ReactNode }) {
  const services = useFrameServices();
  const { workspace, tabs, setStatus, chrome, agentChat } = services;
  const tree = useFileTreeActions({ workspace, tabs }, {
    setStatus,
    requestPathName: chrome.requestPathName,
    addToAgentChat: (payload) => agentChat?.addPath(payload),
  });
  return (
    <ExplorerContext.Provider value={tree}>
      <FrameServicesContext.Provider value={{ ...services, fileActions: tree }}>{children}</FrameServicesContext.Provider>
    </ExplorerContext.Provider>
  );
}

/** The file tree with its search, in the side pane. */
export function ExplorerView() {
  const { workspace, tabs, search, chrome } = useFrameServices();
  const tree = useContext(ExplorerContext);
  if (!tree) throw new Error("the explorer's view outside its provider");
  return <FileTree operations={{ workspace, tabs, tree, search, openContextMenu: chrome.openContextMenu }} />;
}

export function ExplorerActivity() {
  const { t } = useI18n();
  const { activeSideView, sideOpen, select } = useSideViewState();
  return (
    <ActivityButton title={t("activity.explorer")} active={sideOpen && activeSideView === "explorer"} onClick={() => select("explorer")}>
      <FrameIcon path={EXPLORER_ICON_PATH} />
    </ActivityButton>
  );
}
