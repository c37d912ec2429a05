#include "app/window_app.h"

#include <QApplication>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>

#include "app/export.h"
#include "app/main_window.h"
#include "app/qt_toolkit.h"
#include "util/charset.h"

namespace dh {

ExportDialogs StandardExportDialogs() {
  return {
      .chooseFile =
          [](QWidget* parent) {
            return QFileDialog::getSaveFileName(parent, QString(), QString(),
                                                "Text (*.txt);;CSV (*.csv);;All files (*)");
          },
      .showFailure = [](QWidget* parent,
                        const QString& reason) { QMessageBox::warning(parent, QString(), reason); },
  };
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
}

WindowApp::~WindowApp() {
  // First, while the context and the window the workers use are still there.
  toolkit_.reset();
}

void WindowApp::Export(Control button) {
  const bool names = button == Control::Button4;
  const QString chosen = dialogs_.chooseFile(window_.get());
  if (chosen.isEmpty()) return;
  // The box as it stands once the user has chosen: a run may have added to it meanwhile.
  const std::string box = toolkit_->ReadText(names ? Control::Edit3 : Control::Edit4);
  const std::string bytes = ExportBytes(box, names ? ExportKind::Names : ExportKind::NamesAndTitles,
                                        WantsCsv(chosen.toStdString()));
  QString failure;
  if (!SaveExport(chosen, bytes, failure)) dialogs_.showFailure(window_.get(), failure);
}

int RunWindow(int argc, char** argv, const Settings& settings, const std::string& settingsFile,
              const std::vector<std::string>& warnings) {
  // Start-up order: the toolkit, then WindowApp's shared state, code page and window, then the
  // message loop.
  QApplication application(argc, argv);
  for (const char* family : {"WenQuanYi Micro Hei", "Noto Sans CJK SC"}) {
    if (QFontDatabase::families().contains(family)) {
      QApplication::setFont(QFont(family, 9));
      break;
    }
  }
  WindowApp app(settings, settingsFile);
  app.window().show();
  // Started from a menu, nobody sees standard error: the bar carries the warning until a job
  // draws over it.
  if (!warnings.empty()) {
    app.toolkit().RunAsOneStep([&warnings](Toolkit& window) {
      window.ClearCanvas(Control::Panel1);
      window.WriteTextAt(Control::Panel1, 4, 4, Utf8ToAnsi(warnings.front()));
    });
  }
  return application.exec();
}

}  // namespace dh
