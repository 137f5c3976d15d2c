// Help → About: whether its dialog is open, held for the frame with the menu's command.
import { createContext, type ReactNode, useContext, useState } from "react";
import { FrameServicesContext, useFrameServices } from "../../workbench/frame/services";
import { AboutDialog } from "./AboutDialog";

const AboutContext = createContext<{ open: boolean; setOpen: (open: boolean) => void } | null>(null);

export function AboutProvider({ children }: { children: ReactNode }) {
  const services = useFrameServices();
  const [open, setOpen] = useState(false);
  const value = { ...services, commands: { ...services.commands, openAbout: { run: () => setOpen(true) } } };
  return (
    <AboutContext.Provider value={{ open, setOpen }}>
      <FrameServicesContext.Provider value={value}>{children}</FrameServicesContext.Provider>
    </AboutContext.Provider>
  );
}

export function AboutHost() {
  const about = useContext(AboutContext);
  return about?.open ? <AboutDialog onClose={() => about.setOpen(false)} /> : null;
}
