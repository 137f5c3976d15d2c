// The workbench's three services over one shared state: the workspace (folder,
// tree, memory, watcher), the documents of the open tabs (text, drafts,
// languages, changes on disk) and the tabs (opening files into groups, recent
// files, where an editor goes next). Each part of the shell takes the ones it
// uses.
import type { DocumentService } from "./document-service";
import { useDocumentService } from "./document-service";
import { useTabService, type TabService } from "./tab-service";
import { useWorkbenchStore, type WorkbenchServicesOptions } from "./workbench-store";
import { useWorkspaceService, type WorkspaceService } from "./workspace-service";

export type { DocumentService } from "./document-service";
export type { OpenFileOptions, TabService } from "./tab-service";
export type { TargetLocation, WorkbenchServicesOptions, WorkspaceState } from "./workbench-store";
export type { WorkspaceService } from "./workspace-service";

export type WorkbenchServices = { workspace: WorkspaceService; documents: DocumentService; tabs: TabService };

export function useWorkbenchServices(options: WorkbenchServicesOptions): WorkbenchServices {
  const store = useWorkbenchStore();
  const documents = useDocumentService(store, options);
  const tabs = useTabService(store, documents, options);
  const workspace = useWorkspaceService(store, documents, tabs, options);
  return { workspace, documents, tabs };
}
