// The update check held for the frame: Help → Check for Updates runs it, and
// its dialog shows what it found.
import { createContext, type ReactNode, useContext } from "react";
import { FrameServicesContext, useFrameServices } from "../../workbench/frame/services";
import { defaultUpdateChecker } from "./defaultChecker";
import { UpdateDialog } from "./UpdateDialog";
import { type UpdateCheck, useUpdateCheck } from "./useUpdateCheck";

const UpdateContext = createContext<UpdateCheck | null>(null);

export function UpdateProvider({ children }: { children: ReactNode }) {
  const services = useFrameServices();
  const update = useUpdateCheck(defaultUpdateChecker(), services.setStatus);
  const value = {
    ...services,
    commands: { ...services.commands, checkForUpdates: { run: update.checkForUpdates, enabled: !update.menuDisabled } },
  };
  return (
    <UpdateContext.Provider value={update}>
      <FrameServicesContext.Provider value={value}>{children}</FrameServicesContext.Provider>
    </UpdateContext.Provider>
  );
}

export function UpdateHost() {
  const update = useContext(UpdateContext);
  if (!update) throw new Error("the update dialog outside its provider");
  return (
    <UpdateDialog
      state={update.state}
      installing={update.installing}
      onClose={update.close}
      onUpdateNow={update.updateNow}
      onCancel={update.cancel}
      onOpenDownloadPage={update.openDownloadPage}
      onRestartNow={update.restartNow}
    />
  );
}
