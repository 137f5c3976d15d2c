// The PDF preview as its pane shows it: at once when the preview's script has
// loaded (as it has once the window was idle after start), else as soon as it
// arrives, without a suspended boundary's wait.
import type { PdfPreviewProps } from "./PdfPreview";
import { useLoadedScript } from "../../../shared/scriptLoading";
import { pdfPreviewScript } from "./prewarm";

export function PdfPreviewLoader(props: PdfPreviewProps) {
  const module = useLoadedScript(pdfPreviewScript);
  if (!module) return null;
  const { PdfPreview } = module;
  return <PdfPreview {...props} />;
}
