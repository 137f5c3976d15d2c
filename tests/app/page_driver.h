#pragma once

// Helpers that the modes of brackwen-shell-smoke share to drive a page of the
// real window and to look at its X windows: script evaluation and polling,
// calls through the page's bridge, step sequences, window geometry from
// xwininfo, and programs started without a shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brackwen::smoke {

// Evaluates `script` in the page's main world and hands the JSON text of its
// value to `done` (empty on failure).
void eval_json(WebKitWebView* view, const std::string& script, std::function<void(std::string)> done);

// Polls `script` until it yields something other than null/undefined, or the
// time runs out.
void poll(WebKitWebView* view, const std::string& script, int tries, std::function<void(nlohmann::json)> done);

// Runs `work` once on the main loop after `ms` milliseconds.
void run_later(unsigned ms, std::function<void()> work);

// Calls a command or operation from the page and hands over {ok, v|e}.
void page_invoke(WebKitWebView* view, const std::string& name, const nlohmann::json& args,
                 std::function<void(nlohmann::json)> done);

// Runs steps one after another; each calls `next` when done.
struct Steps {
    std::vector<std::function<void(std::function<void()>)>> list;
    std::size_t at = 0;
    std::function<void()> finish;
    void run();
};

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};

// The window's place and size on the screen, as xwininfo reports them.
Geometry x_geometry(GtkWindow* window);

// The X id of the window.
unsigned long x_id(GtkWindow* window);

// Runs processes without a shell: the texts typed may hold quotes.
void spawn(const std::vector<std::string>& argv);

// Runs a program to its end and answers its standard output ("" on failure).
std::string spawn_output(const std::vector<std::string>& argv);

// A page script that records the page policy's violations from now on (once
// per page) in window.__smokeViolations ("directive blocked-address").
extern const char kRecordPolicyViolations[];

// Writes `text` to `path`, making its folders.
bool write_text_file(const std::string& path, const std::string& text);

// Provider settings in BRACKWEN_HOME whose one provider and model are the
// loopback mock's at `base_url`, its tool calling already certified.
bool write_mock_user_files(const std::string& base_url);

// A page script that types `text` into the agent pane's composer the way
// React sees typing, then sends it: null until the pane is ready and the
// text is in, true once the send button was clicked. `before` runs first on
// every poll.
std::string agent_send_script(const std::string& text, const std::string& before = "");

// A page script that clicks the tree row of `path` once the workbench is up:
// null until the file's tab is the active one, then true.
std::string open_file_script(const std::string& path);

// Writes the visible part of the view to a PNG file; `done` gets whether it did.
void save_view_png(WebKitWebView* view, const std::string& path, std::function<void(bool)> done);

// A page script that answers the centre of the element `selector` finds, in
// page pixels (at most 200 px into it), once it is there.
std::string centre_script(const std::string& selector);

// A page script that answers the centre of the open context menu's item whose
// label matches `label` (a regular expression), once it is there and enabled.
std::string menu_item_script(const std::string& label);

// Clicks at a page point ({x, y}) with the real pointer.
void click_at(GtkWindow* window, const nlohmann::json& at, int button);

// The head of a PNG file: whether it starts with the signature, and its size.
struct Png {
    bool signature = false;
    std::uint32_t width = 0, height = 0;
};
Png read_png_head(const std::string& path);

// Reads the clipboard's PNG into `path` with xclip, without blocking the main
// loop (this process owns the clipboard and must answer xclip), and hands
// over what it read once xclip is done.
void read_clipboard_png(const std::string& path, std::function<void(Png)> done);

// Records the message of every script dialog of the process's views in
// `messages`, whoever answers it.
void record_script_dialogs(std::vector<std::string>* messages);

}  // namespace brackwen::smoke
