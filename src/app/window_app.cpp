#include "app/window_app.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTranslator>
#include <cstdio>

#include "app/export.h"
#include "app/main_window.h"
#include "app/qt_language.h"
#include "app/qt_toolkit.h"
#include "app/window_hints.h"
#include "util/charset.h"

namespace dh {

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

WindowApp::WindowApp(Settings settings, const std::string& settingsFile) {
  SetProgramCodePage(936);
  window_ = std::make_unique<MainWindow>();
  toolkit_ = std::make_unique<QtToolkit>(*window_);
  context_.reset(new JobContext{*toolkit_, state_, std::move(settings)});
  ShowJobAddresses(*toolkit_, context_->settings, settingsFile);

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
}

WindowApp::~WindowApp() {
  // First, while the context and the window the workers use are still there.
  toolkit_.reset();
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

int RunWindow(int argc, char** argv, const Settings& settings, const std::string& settingsFile) {
  // Qt would abort without a display, with advice meant for its own developers.
  if (!HaveDisplay()) {
    std::fprintf(stderr, "%s\n", NoDisplayMessage().c_str());
    return 1;
  }
  // Start-up order: the toolkit, then WindowApp's shared state, code page and window, then the
  // message loop.
  QApplication application(argc, argv);
  QTranslator qtTexts;
  if (LoadQtTranslations(QLocale::system(), qtTexts)) QApplication::installTranslator(&qtTexts);
  for (const char* family : {"WenQuanYi Micro Hei", "Noto Sans CJK SC"}) {
    if (QFontDatabase::families().contains(family)) {
      QApplication::setFont(QFont(family, 9));
      break;
    }
  }
  WindowApp app(settings, settingsFile);
  app.window().show();
  return application.exec();
}

}  // namespace dh
