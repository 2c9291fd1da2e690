/*
 * Opens GTK's native choosers without blocking and reports the outcome through a callback. Each
 * Show function applies the request's non-empty fields to a new dialog, attaches the callback as
 * heap data of the "response" handler and returns while the dialog is still open. The handler
 * later collects the result, releases the dialog and calls the callback last. Accepting yields
 * paths; any other response yields an empty optional, which stands for a cancel.
 */
#include "host/gtk_file_chooser.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::host {

namespace {

struct PendingChoice {
  std::function<void(shell::ChooserResult)> done;
};

// GTK hands over both the list and its strings, so the names are copied first and then freed
// together with the list.
std::vector<std::string> ChosenPaths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n; n = n->next) {
    if (n->data) paths.emplace_back(static_cast<const char*>(n->data));
  }
  g_slist_free_full(names, g_free);
  return paths;
}

// The order matters: the callback is moved out and the paths are read before the dialog is
// released, because that release deletes the PendingChoice behind data.
void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto done = std::move(static_cast<PendingChoice*>(data)->done);
  std::optional<std::vector<std::string>> picked;
  if (response == GTK_RESPONSE_ACCEPT) picked = ChosenPaths(GTK_FILE_CHOOSER(dialog));
  // Dropping the dialog also frees the pending choice through the handler's notify.
  g_object_unref(dialog);
  if (done) done(std::move(picked));
}

struct PendingSave {
  std::function<void(shell::SaveChooserResult)> done;
};

// Keeps the same order as OnResponse. An accepted dialog that has no local file name gives the
// same empty result as a cancel.
void OnSaveResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto done = std::move(static_cast<PendingSave*>(data)->done);
  std::optional<std::string> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      picked = std::string(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  if (done) done(std::move(picked));
}

}  // namespace

void ShowFileChooser(GtkWindow* parent, const shell::OpenDialogRequest& request,
                     std::function<void(shell::ChooserResult)> done) {
  GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // Only paths on this machine: the page hands them to the local service.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (!request.startFolder.empty())
    gtk_file_chooser_set_current_folder(chooser, request.startFolder.c_str());
  if (!request.selectPath.empty())
    gtk_file_chooser_select_filename(chooser, request.selectPath.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // The notify ties the holder's lifetime to the signal connection, so it is deleted even if the
  // dialog goes away without a response.
  g_signal_connect_data(
      native, "response", G_CALLBACK(OnResponse), new PendingChoice{std::move(done)},
      [](gpointer data, GClosure*) { delete static_cast<PendingChoice*>(data); }, GConnectFlags(0));
  // GTK does not keep a native dialog alive by itself. The reference from its creation is
  // deliberately left for the response handler to drop; dropping it here would end the dialog at
  // once.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void ShowSaveChooser(GtkWindow* parent, const shell::SaveDialogRequest& request,
                     std::function<void(shell::SaveChooserResult)> done) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), parent,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // With this set, GTK asks about an existing file first, and the accept response arrives only
  // once the user has agreed.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.startFolder.empty())
    gtk_file_chooser_set_current_folder(chooser, request.startFolder.c_str());
  if (!request.fileName.empty())
    gtk_file_chooser_set_current_name(chooser, request.fileName.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect_data(
      native, "response", G_CALLBACK(OnSaveResponse), new PendingSave{std::move(done)},
      [](gpointer data, GClosure*) { delete static_cast<PendingSave*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace quillfen::host
