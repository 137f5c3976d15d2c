// The contributions the app starts with. Each feature's register module adds
// its editor pane kinds (and what goes with them) to the workbench's
// registries when it is loaded; the start-up module loads this one before the
// first render, so that the editor pane itself names no pane kind.
import "../features/editor/engines/register";
import "../features/markdown/register";
import "../features/mindmap/register";
import "../features/plugins/register";
import "../features/previews/register";
import "../features/web-pane/register";
