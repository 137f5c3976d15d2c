/*
 * Shows a page's script dialogs as GTK message boxes on the parent window. show builds the box and
 * a Question that both signal handlers share; answer stores the user's choice in the WebKit dialog
 * and destroys the box. That destruction runs release, which closes the dialog and frees the
 * Question, so cleanup takes the same path whether or not the user responded.
 */
#include "app/script_dialogs.h"

namespace brackwen::app {

namespace {

// GTK's own translations of its button texts, in the desktop's language.
const char* gtk_text(const char* text) {
    return g_dgettext("gtk30", text);
}

// Holds a counted reference to the dialog. The entry belongs to the box and is null except for a
// prompt.
struct Question {
    WebKitScriptDialog* dialog;
    GtkWidget* entry;
};

void answer(GtkDialog* box, gint response, gpointer data) {
    auto* question = static_cast<Question*>(data);
    WebKitScriptDialog* dialog = question->dialog;
    // Escape or the window's close button arrives as a different response, so it counts as a
    // refusal.
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, ok);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Cancelled, the prompt answers null: no text is set.
        if (ok) webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(question->entry)));
        break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    // Has to come last: it emits "destroy", and release then deletes the question.
    gtk_widget_destroy(GTK_WIDGET(box));
}

// However the box goes (answered, or with its window), the frame waiting
// for it goes on; unanswered, a question counts as refused.
void release(GtkWidget*, gpointer data) {
    auto* question = static_cast<Question*>(data);
    webkit_script_dialog_close(question->dialog);
    webkit_script_dialog_unref(question->dialog);
    delete question;
}

gboolean show(WebKitWebView*, WebKitScriptDialog* dialog, gpointer parent) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    // The message goes through "%s" so that a percent sign in the page's text is not read as a
    // format.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(parent),
                                            GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), "Brackwen");
    if (asks) gtk_dialog_add_button(GTK_DIALOG(box), gtk_text("_Cancel"), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), gtk_text("_OK"), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
        // Enter in the entry triggers the default response, which is OK.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry);
        gtk_widget_show(entry);
    }
    // Answered when the user responds; the frame waits until then.
    auto* question = new Question{webkit_script_dialog_ref(dialog), entry};
    g_signal_connect(box, "response", G_CALLBACK(answer), question);
    g_signal_connect(box, "destroy", G_CALLBACK(release), question);
    gtk_widget_show(box);
    // TRUE tells WebKit that the dialog is handled, so it shows none of its own.
    return TRUE;
}

}  // namespace

// `parent` is handed over as a plain pointer without a reference, so it must stay valid while the
// view can raise dialogs.
void own_script_dialogs(WebKitWebView* view, GtkWindow* parent) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(show), parent);
}

}  // namespace brackwen::app
