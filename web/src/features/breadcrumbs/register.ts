// The breadcrumbs over every text pane.
import { registerEditorPaneHeader } from "../../workbench/panes/registry";
import { EditorBreadcrumbs } from "./EditorBreadcrumbs";

registerEditorPaneHeader(EditorBreadcrumbs);
