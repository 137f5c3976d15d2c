// The PDF preview as its pane shows it: at once when the preview's script has
// loaded (as it has once the window was idle after start), else as soon as it
// arrives. The pane does not suspend while the script loads: React holds
// content back for a while after showing a suspended fallback, and that wait
// would fall on the first page.
import { useEffect, useState } from "react";
import type { PdfPreviewProps } from "./PdfPreview";
import { loadedPdfPreviewModule, loadPdfPreviewModule } from "./prewarm";

export function PdfPreviewLoader(props: PdfPreviewProps) {
  const [module, setModule] = useState(loadedPdfPreviewModule);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  useEffect(() => {
    if (module) return;
    let live = true;
    loadPdfPreviewModule().then(
      (loaded) => live && setModule(loaded),
      (error: unknown) => live && setFailure({ error }),
    );
    return () => {
      live = false;
    };
  }, [module]);
  // A script that cannot load goes to the error boundary, as a lazy component's would.
  if (failure) throw failure.error;
  if (!module) return null;
  const { PdfPreview } = module;
  return <PdfPreview {...props} />;
}
