// The program: the window, or one of the headless commands on the same jobs.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/export.h"
#include "app/main_window.h"
#include "app/qt_toolkit.h"
#include "app/startup_error.h"
#include "cli/command_line.h"
#include "cli/demo.h"
#include "cli/run_command.h"
#include "pipeline/jobs.h"
#include "util/charset.h"

namespace dh {
namespace {

void ExportBox(QtToolkit& toolkit, MainWindow& window, Control box, ExportKind kind) {
  const QString chosen = QFileDialog::getSaveFileName(&window, QString(), QString(),
                                                      "Text (*.txt);;CSV (*.csv);;All files (*)");
  if (chosen.isEmpty()) return;
  const std::string path = chosen.toStdString();
  std::string error;
  if (!WriteFileAtomically(path, ExportBytes(toolkit.ReadText(box), kind, WantsCsv(path)), error)) {
    QMessageBox::warning(&window, QString(), QString::fromStdString(error));
  }
}

int RunWindow(int argc, char** argv, const Settings& settings, const std::string& settingsFile) {
  // Start-up order: the toolkit, the shared state, the code page, the window, the message loop.
  QApplication application(argc, argv);
  for (const char* family : {"WenQuanYi Micro Hei", "Noto Sans CJK SC"}) {
    if (QFontDatabase::families().contains(family)) {
      QApplication::setFont(QFont(family, 9));
      break;
    }
  }
  SharedState state;
  SetProgramCodePage(936);
  MainWindow window;
  QtToolkit toolkit(window);
  JobContext context{toolkit, state, settings};
  ShowJobAddresses(toolkit, settings, settingsFile);

  window.SetButtonHandler(Control::Button1, [&] { StartCollector(context); });
  window.SetButtonHandler(Control::Button2, [&] { StartAvailabilityCheck(context); });
  window.SetButtonHandler(Control::Button3, [&] { StartFilingCheck(context); });
  window.SetButtonHandler(Control::Button4,
                          [&] { ExportBox(toolkit, window, Control::Edit3, ExportKind::Names); });
  window.SetButtonHandler(Control::Button5, [&] {
    ExportBox(toolkit, window, Control::Edit4, ExportKind::NamesAndTitles);
  });
  // The exit clean-up releases the shared lists; a worker still reading one keeps its own copy.
  toolkit.SetExitCleanUp([&state] {
    state.AvailabilityNames.store(std::make_shared<const NameList>());
    state.FilingNames.store(std::make_shared<const NameList>());
  });
  window.SetCloseHandler([&] { toolkit.EndProgram(0); });
  window.show();

  // For tests and screenshots: DH_SCREENSHOT saves the window as PNG and DH_CLOSE_AFTER_MS
  // closes it, as a user would, after that many milliseconds. DH_PRESS_BUTTON1=1 starts a
  // collection at once; DH_PRESS_BUTTON2=1 clicks 查询未注册 once that collection has ended (at
  // once without it), and the close countdown then starts from that click.
  if (const char* after = std::getenv("DH_CLOSE_AFTER_MS")) {
    const std::string shot = std::getenv("DH_SCREENSHOT") ? std::getenv("DH_SCREENSHOT") : "";
    const int closeMs = std::atoi(after);
    auto isSet = [](const char* name) {
      const char* value = std::getenv(name);
      return value && *value == '1';
    };
    const bool press1 = isSet("DH_PRESS_BUTTON1");
    const bool press2 = isSet("DH_PRESS_BUTTON2");
    auto closeLater = [&window, shot, closeMs] {
      QTimer::singleShot(closeMs, &window, [&window, shot] {
        if (!shot.empty()) window.grab().save(QString::fromStdString(shot));
        std::fputs("domain-hunter: closing the window\n", stderr);  // when, for the tests
        std::fflush(stderr);
        window.close();
      });
    };
    // Queued, so it also works from a worker; the click runs the handler inside the event loop.
    auto pressButton2 = [&window, closeLater] {
      PostToInterfaceThread(&window, [&window, closeLater] {
        closeLater();
        if (auto* button = qobject_cast<QAbstractButton*>(window.control(Control::Button2)))
          button->click();
      });
    };
    if (press1) {
      QTimer::singleShot(0, &window, [&toolkit, &context, press2, pressButton2] {
        toolkit.StartWorker([&context, press2, pressButton2] {
          CollectExpiredDomains(context);
          if (press2) pressButton2();
        });
      });
    } else if (press2) {
      pressButton2();
    }
    if (!press2) closeLater();
  }
  return application.exec();
}

}  // namespace
}  // namespace dh

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  dh::ParsedCommandLine parsed = dh::ParseCommandLine(arguments);
  if (!parsed.error.empty()) {
    const std::string message = dh::ErrorLine(parsed);
    std::fprintf(stderr, "%s\n", message.c_str());
    // Started from a menu, nobody sees standard error: the window says it before it would open.
    if (parsed.inSettingsFile && parsed.line.command == dh::Command::Window) {
      QApplication application(argc, argv);
      dh::ShowStartupError(message);
    }
    return 2;
  }
  dh::CommandLine& line = parsed.line;
  if (line.command == dh::Command::Help) {
    std::fputs(dh::UsageText().c_str(), stdout);
    return 0;
  }
  std::unique_ptr<dh::Demo> demo;
  if (line.demo) {
    demo = std::make_unique<dh::Demo>(line);
    if (!demo->ok()) {
      std::fprintf(stderr, "domain-hunter: cannot start the demo endpoints\n");
      return 1;
    }
  }
  dh::SetWebSettings(line.web);
  if (line.command != dh::Command::Window) return dh::RunCommand(line);
  return dh::RunWindow(argc, argv, line.settings, line.settingsFile);
}
