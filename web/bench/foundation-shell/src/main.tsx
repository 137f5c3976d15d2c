import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

// The page shell the interface grew from: React mounting one line, the
// baseline the workbench's start-up is compared with (bench/desktop_host).
const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <p className="page-shell">Brackwen</p>
    </StrictMode>,
  );
}
