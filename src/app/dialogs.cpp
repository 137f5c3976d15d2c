// The native dialogs of the page's framework: file open and save choosers and
// the message box. Each is a main-thread row that answers when the user
// closes the dialog, through the call's held reply.
#include <gtk/gtk.h>

#include <string>

#include "app/operation_rows.h"
#include "app/operations.h"
#include "app/save_name.h"

namespace brackwen::app {

namespace {

using commands::DeferredReply;
using commands::Reply;
using nlohmann::json;

// Turns the captureless lambdas below, made function pointers by the unary plus, into the type
// g_signal_connect takes. The cast drops the signature, so the compiler no longer checks it: each
// lambda's parameters must match those of its signal.
template <typename F>
GCallback to_callback(F* f) {
    return reinterpret_cast<GCallback>(f);
}

// Keeps the held reply with the dialog object until it answers or goes.
void hold_reply(GObject* dialog, DeferredReply reply) {
    // The heap copy belongs to the object. GLib runs the lambda when the object is finalized, so a
    // dialog that goes away without a response still releases its reply.
    g_object_set_data_full(dialog, "brackwen-reply", new DeferredReply(std::move(reply)),
                           [](gpointer p) { delete static_cast<DeferredReply*>(p); });
}
// Works only for a dialog that went through hold_reply, as the pointer is not checked. The
// reference lasts as long as the dialog, which is why the handlers answer before they destroy or
// release it.
const DeferredReply& held_reply(gpointer dialog) {
    return *static_cast<DeferredReply*>(g_object_get_data(G_OBJECT(dialog), "brackwen-reply"));
}

// Adds the filters {name, extensions} of a dialog request.
void add_filters(GtkFileChooser* chooser, const json& args) {
    auto it = args.find("filters");
    // Without a list of filters the chooser is left unfiltered.
    if (it == args.end() || !it->is_array()) return;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, string_arg(f, "name").c_str());
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
            for (const auto& e : *ext) {
                // Extensions are expected without their dot: "png" becomes the pattern "*.png".
                // Entries that are not strings are skipped.
                if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
            }
        }
        // A new filter has a floating reference, which the chooser takes over, so nothing is
        // released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Saving and opening read the path differently. For a save it is split into a folder and a
// suggested name, "/tmp/notes.txt" giving "/tmp" and "notes.txt", because the file need not exist
// yet. For an open, an existing folder becomes the starting place and anything else is passed on
// as the file to select.
void set_default_path(GtkFileChooser* chooser, bool save, const std::string& default_path) {
    if (default_path.empty()) return;
    if (save) {
        gchar* dir = g_path_get_dirname(default_path.c_str());
        gchar* base = g_path_get_basename(default_path.c_str());
        // A bare name starts in the home folder, not in the folder the
        // program happened to be started from.
        const bool bare = g_path_is_absolute(default_path.c_str()) == FALSE;
        if (bare) {
            gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
        } else if (g_file_test(dir, G_FILE_TEST_IS_DIR)) {
            // A folder that does not exist is left out, and the chooser keeps its own starting
            // place; the name is still suggested.
            gtk_file_chooser_set_current_folder(chooser, dir);
        }
        gtk_file_chooser_set_current_name(chooser, base);
        // GLib allocated both halves for the caller, and the chooser keeps its own copies.
        g_free(dir);
        g_free(base);
    } else if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    } else {
        gtk_file_chooser_set_filename(chooser, default_path.c_str());
    }
}

// Answers a save chooser's choice as the path it stands for
// (save_dialog_path). The chooser asked before replacing the file it
// returned; when the answer is another file that exists, the user is asked
// here, and declining answers null, as a cancelled chooser does.
void answer_save_choice(GtkWindow* parent, const std::string& chosen, const std::string& default_path,
                        const DeferredReply& reply) {
    const std::string path = save_dialog_path(chosen, default_path);
    // Suppose the user chose "a" and the path came back as "a.txt": the chooser asked about "a" at
    // most, so an existing "a.txt" still needs its question. An unchanged path must not be asked
    // about twice.
    if (path == chosen || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        reply.answer(value_reply(path));
        return;
    }
    gchar* name = g_path_get_basename(path.c_str());
    gchar* folder = g_path_get_dirname(path.c_str());
    // The name is passed as an argument of "%s", so a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "A file named \"%s\" already exists. Do you want to replace it?", name);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             "The file already exists in \"%s\". Replacing it will "
                                             "overwrite its contents.",
                                             folder);
    g_free(name);
    g_free(folder);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                           nullptr);
    // Pressing Enter cancels, so replacing a file takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(dialog), "Brackwen");
    // This is a copy of the reply: the chooser that holds the first one is released right after
    // this function returns, while this box is still open.
    hold_reply(G_OBJECT(dialog), reply);
    // The handler captures nothing and runs after this function has returned, so the path has to
    // travel with the dialog.
    g_object_set_data_full(G_OBJECT(dialog), "brackwen-save-path", g_strdup(path.c_str()), g_free);
    g_signal_connect(dialog, "response", to_callback(+[](GtkDialog* d, gint response, gpointer) {
                         json result = nullptr;
                         // Stays null for the Cancel button, the Escape key and a closed box
                         // alike.
                         if (response == GTK_RESPONSE_ACCEPT)
                             result = static_cast<const char*>(g_object_get_data(G_OBJECT(d), "brackwen-save-path"));
                         // Has to come before the destroy, which can free the held reply.
                         held_reply(d).answer(value_reply(result));
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    gtk_widget_show(dialog);
}

// Answers with the chosen path, the list of paths (multiple) or null.
void run_file_dialog(GtkWindow* parent, bool save, const json& args, DeferredReply reply) {
    // A save names a single file, so "directory" and "multiple" have no effect on it.
    const bool directory = !save && bool_arg(args, "directory");
    const bool multiple = !save && bool_arg(args, "multiple");
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = string_arg(args, "title");
    if (title.empty()) title = save ? "Save" : directory ? "Select Folder" : "Open";
    // The native chooser is a plain object and not a widget: the reference returned here belongs
    // to this code and keeps the dialog alive until the response handler drops it.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, args);
    set_default_path(chooser, save, string_arg(args, "defaultPath"));
    hold_reply(G_OBJECT(dialog), std::move(reply));
    // The presence of this data, not its content, tells the handler that the dialog was a save, so
    // an empty default path also goes through answer_save_choice.
    if (save) {
        g_object_set_data_full(G_OBJECT(dialog), "brackwen-default-path",
                               g_strdup(string_arg(args, "defaultPath").c_str()), g_free);
    }
    // The "multiple" flag is packed into the user data pointer itself, which leaves nothing to
    // free.
    g_signal_connect(dialog, "response", to_callback(+[](GtkNativeDialog* d, gint response, gpointer multi) {
                         json result = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // Both the list and its strings belong to the caller. Each name is
                             // copied into the JSON array before it is freed, and the list nodes
                             // go last.
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             json list = json::array();
                             for (GSList* f = files; f; f = f->next) {
                                 list.push_back(static_cast<char*>(f->data));
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                             // With "multiple" even one file is answered as a list: choosing
                             // "/tmp/a" gives ["/tmp/a"], and without the flag just "/tmp/a".
                             if (GPOINTER_TO_INT(multi)) {
                                 result = list;
                             } else if (!list.empty()) {
                                 result = list[0];
                             }
                         }
                         const auto* default_path =
                             static_cast<const char*>(g_object_get_data(G_OBJECT(d), "brackwen-default-path"));
                         // A cancelled save has a null result, fails the string test and is
                         // answered as null below.
                         if (default_path && result.is_string()) {
                             answer_save_choice(gtk_native_dialog_get_transient_for(d), result.get<std::string>(),
                                                default_path, held_reply(d));
                         } else {
                             held_reply(d).answer(value_reply(result));
                         }
                         // Drops the reference from the creation. The reply and the default path
                         // are attached to the dialog, so this must stay the last step.
                         g_object_unref(d);
                     }),
                     GINT_TO_POINTER(multiple ? 1 : 0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Answers true when the user pressed OK, false when the box was dismissed.
void run_message_dialog(GtkWindow* parent, const json& args, DeferredReply reply) {
    const std::string kind = string_arg(args, "kind");
    // A missing or unknown kind falls back to the information box.
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, GTK_BUTTONS_OK, "%s", string_arg(args, "message").c_str());
    const std::string title = string_arg(args, "title");
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Brackwen" : title.c_str());
    hold_reply(G_OBJECT(dialog), std::move(reply));
    g_signal_connect(dialog, "response", to_callback(+[](GtkDialog* d, gint response, gpointer) {
                         held_reply(d).answer(flag_reply(response == GTK_RESPONSE_OK));
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    gtk_widget_show(dialog);
}

}  // namespace

// The rows keep a reference to the host, which must outlive the table's use of them. Each looks
// its parent window up by label when the call arrives, so a window opened after the binding is
// found too.
void bind_dialogs(commands::CommandTable& table, WindowHost& host) {
    for (const bool save : {false, true}) {
        // The flag is captured by value, because the loop variable is gone by the time the row
        // runs.
        bind_main_deferred_row(table, save ? "dialog.save" : "dialog.open",
                               [&host, save](std::string label, json args, DeferredReply reply) {
                                   run_file_dialog(host.window_of(label), save, args, std::move(reply));
                               });
    }
    bind_main_deferred_row(table, "dialog.message",
                           [&host](std::string label, json args, DeferredReply reply) {
                               run_message_dialog(host.window_of(label), args, std::move(reply));
                           });
}

}  // namespace brackwen::app
