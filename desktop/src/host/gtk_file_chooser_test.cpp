// The GTK chooser in the test process: the test finds the dialog among the toplevels, makes the
// choice a user would and answers it, and the done callback gets the paths.
#include "host/gtk_file_chooser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "testkit/testkit.h"

namespace quillfen::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace kit = shell::testing;

// Runs whatever is ready in the main context without blocking, then sleeps briefly so polling does
// not spin and background loading gets time to finish.
void Pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::this_thread::sleep_for(5ms);
}

// The condition is tested before the deadline, so one that already holds returns without pumping.
// Conditions may have side effects; several callers assign the found dialog inside theirs.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Pump();
  }
  return true;
}

// A GtkFileChooserNative is not a widget, so the test looks for the GtkFileChooserDialog it shows.
// The visibility test skips dialogs that are hidden but not yet destroyed. Only the list is freed,
// as the windows in it are not owned by the caller.
GtkFileChooserDialog* OpenChooserDialog() {
  GtkFileChooserDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER_DIALOG(w->data);
  }
  g_list_free(windows);
  return found;
}

// Takes ownership of a string returned by GTK and frees it after copying; null becomes an empty
// string.
std::string Text(gchar* owned) {
  std::string s = owned ? owned : "";
  g_free(owned);
  return s;
}

class FileChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
    // The chooser itself, not a desktop portal that may be running on this display.
    setenv("GTK_USE_PORTAL", "0", 1);
    // These variables have to be set before GTK starts, since GTK and GLib read them while
    // initialising. They keep the chooser's data and settings away from those of the user running
    // the test.
    setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    fs::create_directories(tmp.path() / "data");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Spaces and non-ASCII letters in the names check that paths come through the chooser
    // unchanged.
    kit::WriteFile(tmp.path() / "项目 A" / "project.qcanvas", "{}");
    kit::WriteFile(tmp.path() / "图" / "1.png", "x");
    kit::WriteFile(tmp.path() / "图" / "2.png", "y");
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped or failed SetUp too, and parent is still null
    // then.
    if (parent) gtk_widget_destroy(parent);
    Pump();
  }

  // Shows the chooser, lets choose() act on its dialog, then presses response.
  shell::ChooserResult Run(const shell::OpenDialogRequest& request,
                           const std::function<void(GtkFileChooser*)>& choose, int response) {
    std::optional<shell::ChooserResult> got;
    // The callback writes to a local variable, which works because Run goes on pumping the main
    // loop until the answer has arrived.
    ShowFileChooser(GTK_WINDOW(parent), request, [&](shell::ChooserResult r) { got = r; });
    GtkFileChooserDialog* dialog = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return (dialog = OpenChooserDialog()) != nullptr; }))
        << "no chooser dialog appeared";
    // A fatal assertion cannot be used in a function that returns a value, so a missing dialog is
    // handled by hand before it is dereferenced.
    if (!dialog) return std::unexpected(std::string("no dialog"));
    // The folder is loaded in the background; the chooser reports it once it is shown.
    if (!request.startFolder.empty()) {
      EXPECT_TRUE(PumpUntil([&] {
        return Text(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))) ==
               request.startFolder;
      })) << "the chooser did not start in "
          << request.startFolder;
    }
    // Recorded before the response is sent, because the dialog is released while the response is
    // handled. The tests compare these values afterwards.
    shown = {
        gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "",
        Text(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))),
        gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
        gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)) != FALSE,
        gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(parent)};
    choose(GTK_FILE_CHOOSER(dialog));
    // The native chooser listens to its inner dialog, so this response reaches OnResponse just as
    // a click on a button would.
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    EXPECT_TRUE(PumpUntil([&] { return got.has_value(); })) << "done was not called";
    return got ? *got : std::unexpected(std::string("no answer"));
  }

  // Selects as a user would and waits until the chooser reports the selection (the folder's
  // content is loaded in the background).
  static void Select(GtkFileChooser* c, const fs::path& path) {
    gtk_file_chooser_select_filename(c, path.c_str());
    WaitForSelection(c, 1);
  }
  // Compares only the number of selected names. Each poll fetches a fresh list from GTK and has to
  // free it.
  static void WaitForSelection(GtkFileChooser* c, guint count) {
    EXPECT_TRUE(PumpUntil([&] {
      GSList* names = gtk_file_chooser_get_filenames(c);
      guint n = g_slist_length(names);
      g_slist_free_full(names, g_free);
      return n == count;
    })) << "the chooser did not take the selection";
  }

  // What the dialog displayed just before choose() ran; overParent tells whether it was transient
  // for the test's parent window.
  struct Shown {
    std::string title, folder;
    GtkFileChooserAction action;
    bool multiple, overParent;
  } shown{};
  kit::TempDir tmp;
  GtkWidget* parent = nullptr;
};

TEST_F(FileChooserTest, FolderChoiceStartsWhereAskedAndAnswersThePath) {
  fs::path project = tmp.path() / "项目 A";
  auto got = Run(
      {.directory = true, .title = "选择项目文件夹", .startFolder = tmp.path()},
      [&](GtkFileChooser* c) { Select(c, project); }, GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(shown.title, "选择项目文件夹");
  EXPECT_EQ(shown.folder, tmp.path().string());
  EXPECT_EQ(shown.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_FALSE(shown.multiple);
  EXPECT_TRUE(shown.overParent);
  ASSERT_TRUE(got) << got.error();
  // The result has two layers: the outer one tells an error from an answer, the inner one a cancel
  // from chosen paths.
  EXPECT_EQ(*got, std::optional(std::vector<std::string>{project.string()}));
}

TEST_F(FileChooserTest, SeveralFilesAndCancel) {
  fs::path images = tmp.path() / "图";
  auto many = Run(
      {.multiple = true, .startFolder = images},
      [&](GtkFileChooser* c) {
        // Ctrl+A in the folder's list.
        EXPECT_TRUE(PumpUntil([&] {
          // Selecting all takes just the rows loaded so far, so it is repeated on each poll until
          // both files are reported.
          gtk_file_chooser_select_all(c);
          Pump();
          GSList* names = gtk_file_chooser_get_filenames(c);
          guint n = g_slist_length(names);
          g_slist_free_full(names, g_free);
          return n == 2;
        })) << "the chooser did not select both files";
      },
      GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(shown.action, GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(shown.multiple);
  ASSERT_TRUE(many) << many.error();
  ASSERT_TRUE(many->has_value());
  std::vector<std::string> paths = **many;
  // The chooser promises no order for its list, so the paths are sorted before they are compared.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths,
            (std::vector<std::string>{(images / "1.png").string(), (images / "2.png").string()}));

  // Closing without a choice is a cancel, whatever was selected meanwhile.
  auto cancelled = Run(
      {.startFolder = images}, [&](GtkFileChooser* c) { Select(c, images / "1.png"); },
      GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, std::nullopt);
}

// The visible message dialog other than the chooser (the question before a file is replaced).
GtkMessageDialog* OpenQuestion() {
  GtkMessageDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_MESSAGE_DIALOG(w->data);
  }
  g_list_free(windows);
  return found;
}

TEST_F(FileChooserTest, SaveProposesTheNameAndAsksBeforeReplacing) {
  fs::path images = tmp.path() / "图";
  // Opens a save chooser and returns its dialog once the start folder is loaded. The callback
  // stores into got later, after the lambda has returned, so the caller's variable must live until
  // the dialog is answered.
  auto show = [&](const std::string& name, std::optional<shell::SaveChooserResult>& got) {
    ShowSaveChooser(GTK_WINDOW(parent),
                    {.title = "导出资产", .startFolder = images, .fileName = name},
                    [&](shell::SaveChooserResult r) { got = r; });
    GtkFileChooserDialog* dialog = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return (dialog = OpenChooserDialog()) != nullptr; }));
    // The check on dialog keeps this wait from using a null pointer when the first wait failed.
    EXPECT_TRUE(PumpUntil([&] {
      return dialog &&
             Text(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))) == images.string();
    }));
    return dialog;
  };

  std::optional<shell::SaveChooserResult> fresh;
  GtkFileChooserDialog* dialog = show("我的资产.zip", fresh);
  ASSERT_TRUE(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "导出资产");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_EQ(Text(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog))), "我的资产.zip");
  // No file has this name yet, so accepting answers directly without a question. The chooser
  // returns a path and creates nothing, which leaves the folder unchanged for the next step.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(PumpUntil([&] { return fresh.has_value(); }));
  ASSERT_TRUE(*fresh);
  EXPECT_EQ(**fresh, std::optional((images / "我的资产.zip").string()));

  // An existing name is taken only after the user agreed to replace it. The chooser asks in a
  // loop of its own, so the answer is given from a timer that runs inside it.
  std::optional<shell::SaveChooserResult> replaced;
  dialog = show("1.png", replaced);
  ASSERT_TRUE(dialog);
  // The timer callback is a plain C function and cannot capture, so everything it reads or records
  // travels through this struct.
  struct Question {
    bool asked = false;
    bool answeredBefore = false;
    std::optional<shell::SaveChooserResult>* result;
  } question{.result = &replaced};
  guint timer = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* q = static_cast<Question*>(data);
        GtkMessageDialog* open = OpenQuestion();
        if (!open) return G_SOURCE_CONTINUE;
        q->asked = true;
        // Noted before the question is answered: a result already present here would mean the path
        // was given out without the user's consent.
        q->answeredBefore = q->result->has_value();
        gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_REMOVE;
      },
      &question);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(PumpUntil([&] { return replaced.has_value(); }));
  // When no question came, the timer is still installed and would go on using the local question
  // after the test ends. When one did, the source has removed itself and must not be removed
  // again.
  if (!question.asked) g_source_remove(timer);
  EXPECT_TRUE(question.asked) << "no question before replacing 1.png";
  EXPECT_FALSE(question.answeredBefore);
  ASSERT_TRUE(*replaced);
  EXPECT_EQ(**replaced, std::optional((images / "1.png").string()));

  std::optional<shell::SaveChooserResult> cancelled;
  dialog = show("x.zip", cancelled);
  ASSERT_TRUE(dialog);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(PumpUntil([&] { return cancelled.has_value(); }));
  ASSERT_TRUE(*cancelled);
  EXPECT_EQ(**cancelled, std::nullopt);
}

}  // namespace
}  // namespace quillfen::host
