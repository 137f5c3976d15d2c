// Registers the PDF, image and Office previews for their tab kinds, and the
// PDF preview's early loading.
import { registerPaneKindLoading } from "../../workbench/documents/model/pane-loading";
import { registerEditorPaneView } from "../../workbench/panes/registry";
import { ImagePane, OfficePane, PdfPane } from "./PreviewPanes";
import { preparePdfPreviewWhenIdle, startPdfPreviewLoading } from "./pdf/prewarm";

registerEditorPaneView("pdf", PdfPane);
registerEditorPaneView("image", ImagePane);
registerEditorPaneView("office", OfficePane);
registerPaneKindLoading("pdf", { startLoading: startPdfPreviewLoading, prepareWhenIdle: preparePdfPreviewWhenIdle });
