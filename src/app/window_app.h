#pragma once
// The window as the program runs it: the shared state, the controls, the Qt toolkit and every
// handler wired to them. main shows it and runs the message loop; tests build the same one and
// drive it, answering its dialogs through ExportDialogs.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/failed_names.h"
#include "pipeline/jobs.h"
#include "shell/settings.h"
#include "shell/shared_state.h"

class QTimer;
class QWidget;

namespace dh {

class Journal;
class MainWindow;
class QtToolkit;

// What the user answered the save dialog: the file (empty when cancelled) and the filter shown.
struct SaveChoice {
  QString file;
  QString filter;
};

// The dialogs of the export buttons.
struct ExportDialogs {
  // The file to save to, asked of the user in a dialog that opens in `startFolder`.
  std::function<SaveChoice(QWidget* parent, const QString& startFolder)> chooseFile;
  // Tells the user why the file could not be saved.
  std::function<void(QWidget* parent, const QString& reason)> showFailure;
};

// A save dialog for text and CSV files, and a warning box.
ExportDialogs StandardExportDialogs();

// What the entry point tells the window beyond the settings.
struct WindowSetup {
  std::string settingsFile;   // where the buttons' tooltips tell the user to set a missing host
  std::string journalFolder;  // where the journal goes (see DefaultJournalFolder); empty: none
  bool endsProcess = true;    // closing the window ends the process
  // The program's stop (a signal): once set, every job stops as on Esc and, once they have ended,
  // the message loop returns. Null: none.
  RunStop* programStop = nullptr;
};

// Where the first save dialog of a session opens: the user's documents folder, or home when
// there is none.
QString DocumentsFolder();

class WindowApp {
 public:
  // Start-up after the toolkit (a QApplication must exist): the shared state, the code page, the
  // window with its handlers. The window is not shown yet.
  explicit WindowApp(Settings settings, WindowSetup setup = {});
  // Stops every job, stops serving the workers' calls on the window and waits for them.
  ~WindowApp();
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  MainWindow& window() { return *window_; }
  QtToolkit& toolkit() { return *toolkit_; }
  SharedState& state() { return state_; }
  void SetExportDialogs(ExportDialogs dialogs) { dialogs_ = std::move(dialogs); }

 private:
  void Export(Control button);
  // Esc: every running job stops; once all have ended, the bar says so.
  void StopEveryJob();
  // Watches `stop`; once set, stops every job and ends the message loop when they have ended.
  void EndOnProgramStop(RunStop& stop);

  SharedState state_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<QtToolkit> toolkit_;
  std::unique_ptr<JobContext> context_;
  ExportDialogs dialogs_ = StandardExportDialogs();
  std::unique_ptr<QTimer> stopping_;  // watches the stopped jobs end
  std::unique_ptr<QTimer> programStopWatch_;
  std::chrono::steady_clock::time_point endBy_{};  // when the loop ends after a program stop
  QString exportFolder_;                           // of the last export of this session
  std::unique_ptr<FailedNames> failedNames_;
};

// The window form of the program: the toolkit, WindowApp, the window shown, the message loop.
// Returns the loop's result; closing the window ends the process from inside the loop. Without a
// display, or with one that does not answer, it says so on standard error and ends with 1.
// `warnings` (a settings file others may read) are shown over 画板1 before any job runs. Once
// `programStop` is set, the jobs stop and the loop returns.
int RunWindow(int argc, char** argv, const Settings& settings, const std::string& settingsFile,
              const std::vector<std::string>& warnings = {}, RunStop* programStop = nullptr);

}  // namespace dh
