// Registers the PDF, image and Office previews for their tab kinds.
import { registerEditorPaneView } from "../../workbench/panes/registry";
import { ImagePane, OfficePane, PdfPane } from "./PreviewPanes";

registerEditorPaneView("pdf", PdfPane);
registerEditorPaneView("image", ImagePane);
registerEditorPaneView("office", OfficePane);
