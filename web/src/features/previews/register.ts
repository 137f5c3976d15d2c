// Registers the PDF and image previews for their tab kinds.
import { registerEditorPaneView } from "../editor/panes/registry";
import { ImagePane, PdfPane } from "./PreviewPanes";

registerEditorPaneView("pdf", PdfPane);
registerEditorPaneView("image", ImagePane);
