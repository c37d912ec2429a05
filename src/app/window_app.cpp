#include "app/window_app.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <map>

#include "app/export.h"
#include "app/journal.h"
#include "app/main_window.h"
#include "app/panel_warnings.h"
#include "app/qt_language.h"
#include "app/qt_toolkit.h"
#include "app/window_hints.h"
#include "util/charset.h"

namespace dh {
namespace {

constexpr char kNotJournaled[] = "\xCE\xB4\xBC\xC7\xC2\xBC";  // 未记录
constexpr char kStopped[] = "\xD2\xD1\xCD\xA3\xD6\xB9";       // 已停止

// Each list's group box, the job that fills the list, and its journals.
struct ListJournals {
  Control group;
  JobKind kind;
  std::vector<JournalList> lists;
};
const ListJournals& JournalsOf(Control group) {
  static const ListJournals kJournals[] = {
      {Control::Group1, JobKind::Collect, {JournalList::Collected}},
      {Control::Group2, JobKind::Availability, {JournalList::Free, JournalList::Failed}},
      {Control::Group3, JobKind::Filing, {JournalList::Filed, JournalList::Failed}},
  };
  for (const ListJournals& each : kJournals)
    if (each.group == group) return each;
  return kJournals[0];
}

Control GroupOf(Control box) {
  return box == Control::Edit1   ? Control::Group1
         : box == Control::Edit3 ? Control::Group2
                                 : Control::Group3;
}

JournalList ListOf(Control box) {
  return box == Control::Edit1   ? JournalList::Collected
         : box == Control::Edit3 ? JournalList::Free
                                 : JournalList::Filed;
}

// A job runs while its button is disabled; its tooltip then also says how to stop it.
class StopHint : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::EnabledChange) return false;
    auto* button = static_cast<QWidget*>(watched);
    if (!button->isEnabled()) {
      const QString toolTip = button->toolTip();
      shown_[button] = toolTip;
      button->setToolTip(toolTip + (toolTip.isEmpty() ? "" : "\n") + QStringLiteral("Esc 停止"));
    } else if (const auto found = shown_.find(button); found != shown_.end()) {
      button->setToolTip(found->second);
      shown_.erase(found);
    }
    return false;
  }

 private:
  std::map<QWidget*, QString> shown_;
};

}  // namespace

ExportDialogs StandardExportDialogs() {
  return {
      .chooseFile = [](QWidget* parent, const QString& startFolder) -> SaveChoice {
        QFileDialog dialog(parent, QString(), startFolder, ExportFilters());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The dialog adds the filter's ending itself, so it asks before replacing that file.
        const auto suffixFor = [&dialog](const QString& filter) {
          dialog.setDefaultSuffix(ExportTarget(QStringLiteral("x"), filter).section('.', 1));
        };
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, suffixFor);
        suffixFor(dialog.selectedNameFilter());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return {dialog.selectedFiles().constFirst(), dialog.selectedNameFilter()};
      },
      .showFailure = [](QWidget* parent,
                        const QString& reason) { QMessageBox::warning(parent, QString(), reason); },
  };
}

QString DocumentsFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

WindowApp::WindowApp(Settings settings, WindowSetup setup) {
  SetProgramCodePage(936);
  journal_ = std::make_unique<Journal>(settings.Journal ? setup.journalFolder : std::string());
  window_ = std::make_unique<MainWindow>();
  toolkit_ = std::make_unique<QtToolkit>(*window_, setup.endsProcess);
  context_.reset(new JobContext{*toolkit_, state_, std::move(settings)});
  context_->programStop = setup.programStop;
  ShowJobAddresses(*toolkit_, context_->settings, setup.settingsFile);

  // In the step that appends, before the append: what the window shows is already on its way to
  // the disk, so the process may end at any moment.
  context_->onJobLine = [this](const JobRun& run, Control box, const std::string& line) {
    if (journal_->Write(run, ListOf(box), line)) toolkit_->RefreshGroupNote(GroupOf(box));
  };
  context_->onFailedName = [this](const JobRun& run, const std::string& name, const WebFailure&) {
    if (run.kind == JobKind::Collect) return;  // the collector's failures are pages, not names
    if (journal_->Write(run, JournalList::Failed, name + "\r\n"))
      toolkit_->RefreshGroupNote(run.kind == JobKind::Availability ? Control::Group2
                                                                   : Control::Group3);
  };
  toolkit_->SetGroupNotes([this](Control group) {
    const ListJournals& journals = JournalsOf(group);
    QtToolkit::GroupNote note;
    for (JournalList list : journals.lists) {
      const Journal::Status status = journal_->StatusOf(journals.kind, list);
      if (!status.failure.empty()) note.caption = kNotJournaled;
      const std::string line = status.failure.empty() ? status.file : status.failure;
      if (line.empty()) continue;
      note.toolTip += (note.toolTip.empty() ? "" : "\n") + Utf8ToAnsi(line);
    }
    return note;
  });

  auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), window_.get());
  QObject::connect(stop, &QShortcut::activated, window_.get(), [this] { StopEveryJob(); });
  stopping_ = std::make_unique<QTimer>();
  QObject::connect(stopping_.get(), &QTimer::timeout, window_.get(), [this] {
    if (toolkit_->RunningWorkers() > 0) return;
    stopping_->stop();
    // Beside the count the bar reached, at its left, where the bar writes no count.
    toolkit_->WriteTextAt(Control::Panel1, 4, 4, kStopped);
  });
  auto* hint = new StopHint(window_.get());
  for (Control button : {Control::Button1, Control::Button2, Control::Button3})
    window_->control(button)->installEventFilter(hint);

  window_->SetButtonHandler(Control::Button1, [this] { StartCollector(*context_); });
  window_->SetButtonHandler(Control::Button2, [this] { StartAvailabilityCheck(*context_); });
  window_->SetButtonHandler(Control::Button3, [this] { StartFilingCheck(*context_); });
  window_->SetButtonHandler(Control::Button4, [this] { Export(Control::Button4); });
  window_->SetButtonHandler(Control::Button5, [this] { Export(Control::Button5); });
  // The exit clean-up releases the shared lists; a worker still reading one keeps its own copy.
  toolkit_->SetExitCleanUp([this] {
    state_.AvailabilityNames.store(std::make_shared<const NameList>());
    state_.FilingNames.store(std::make_shared<const NameList>());
  });
  window_->SetCloseHandler([this] { toolkit_->EndProgram(0); });

  ShowControlHints(*window_);
  failedNames_ = std::make_unique<FailedNames>(*context_);
  context_->onFailedName = [this, also = context_->onFailedName](const JobRun& run,
                                                                 const std::string& name,
                                                                 const WebFailure& failure) {
    failedNames_->Note(run, name);
    if (also) also(run, name, failure);
  };
  for (auto [list, kind] : {std::pair{Control::Edit3, JobKind::Availability},
                            std::pair{Control::Edit4, JobKind::Filing}}) {
    AddCopyFailedNames(qobject_cast<QPlainTextEdit*>(window_->control(list)),
                       [this, kind = kind] { return failedNames_->OfLatestRun(kind); });
  }
  if (setup.programStop) EndOnProgramStop(*setup.programStop);
}

void WindowApp::EndOnProgramStop(RunStop& stop) {
  // Polled: the stop is set on the signals' thread, which must not touch the window.
  programStopWatch_ = std::make_unique<QTimer>();
  QObject::connect(programStopWatch_.get(), &QTimer::timeout, window_.get(), [this, &stop] {
    if (!stop.Stopped()) return;
    if (endBy_ == std::chrono::steady_clock::time_point{}) {
      // The journal already holds what the lists show; past the requests' grace and their abort
      // the loop ends whatever still runs, and the second signal is there for a worker that hangs.
      endBy_ = std::chrono::steady_clock::now() + context_->settings.Timings.stopGrace +
               std::chrono::seconds(1);
      StopJobs(*context_);
    }
    if (toolkit_->RunningWorkers() > 0 && std::chrono::steady_clock::now() < endBy_) return;
    programStopWatch_->stop();
    QCoreApplication::exit(0);
  });
  programStopWatch_->start(20);
}

WindowApp::~WindowApp() {
  // First, while the context and the window the workers use are still there.
  StopJobs(*context_);
  toolkit_.reset();
}

void WindowApp::StopEveryJob() {
  if (toolkit_->RunningWorkers() == 0) return;
  StopJobs(*context_);
  if (!stopping_->isActive()) stopping_->start(20);
}

void WindowApp::Export(Control button) {
  const bool names = button == Control::Button4;
  const SaveChoice choice = dialogs_.chooseFile(
      window_.get(), exportFolder_.isEmpty() ? DocumentsFolder() : exportFolder_);
  const QString target = ExportTarget(choice.file, choice.filter);
  if (target.isEmpty()) return;
  // The box as it stands once the user has chosen: a run may have added to it meanwhile.
  const std::string box = toolkit_->ReadText(names ? Control::Edit3 : Control::Edit4);
  const std::string bytes =
      ExportBytes(box, names ? ExportKind::Names : ExportKind::NamesAndTitles, WantsCsv(target));
  QString failure;
  if (!SaveExport(target, bytes, failure)) {
    dialogs_.showFailure(window_.get(), failure);
    return;
  }
  exportFolder_ = QFileInfo(target).absolutePath();
}

int RunWindow(int argc, char** argv, const Settings& settings, const std::string& settingsFile,
              const std::vector<std::string>& warnings, RunStop* programStop) {
  // Qt would abort without a display, with advice meant for its own developers.
  if (!HaveDisplay()) {
    std::fprintf(stderr, "%s\n", NoDisplayMessage().c_str());
    return 1;
  }
  // Start-up order: the toolkit, then WindowApp's shared state, code page and window, then the
  // message loop.
  const QtStart qt(argc, argv, UnansweredDisplayMessage(), 1);
  for (const char* family : {"WenQuanYi Micro Hei", "Noto Sans CJK SC"}) {
    if (QFontDatabase::families().contains(family)) {
      QApplication::setFont(QFont(family, 9));
      break;
    }
  }
  WindowApp app(settings, {.settingsFile = settingsFile,
                           .journalFolder = DefaultJournalFolder(),
                           .endsProcess = true,
                           .programStop = programStop});
  app.window().show();
  // Started from a menu, nobody sees standard error: the warnings stand over the bar until a
  // job draws there.
  ShowPanelWarnings(app.window(), warnings);
  return QApplication::exec();
}

}  // namespace dh
