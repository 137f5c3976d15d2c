// The contributions the app starts with, and the shell's only import of the
// features. Each feature's register module adds what it shows to the
// workbench's registries when it is loaded: editor pane kinds and the
// pane's header, side views,
// the bottom panel, the agent pane, items of the bars, overlays, dialogs,
// menu rows, commands, and providers that hold a feature's state for the
// frame. The start-up module loads this one before the first render. The
// providers nest in the order below: a later one reads what an earlier one
// added (the agent's remote service reads the profile; the explorer adds
// files to the agent's chat).
import "../features/editor/engines/register";
import "../features/markdown/register";
import "../features/mindmap/register";
import "../features/previews/register";
import "../features/web-pane/register";
import "../features/breadcrumbs/register";
import "../features/profile/register";
import "../features/agent/register";
import "../features/file-tree/register";
import "../features/plugins/register";
import "../features/build/register";
import "../features/terminal/register";
import "../features/settings/register";
import "../features/update/register";
import "../features/about/register";
