// The window's habits and language as a user meets them: Qt's own dialog texts in the user's
// language, where the save dialog opens, the failed names on the clipboard, the tooltips and
// the failure reasons in Chinese, and what the program says where there is no display.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/export.h"
#include "app/failed_names.h"
#include "app/main_window.h"
#include "app/panel_warnings.h"
#include "app/qt_language.h"
#include "app/qt_toolkit.h"
#include "app/window_app.h"
#include "json/qt_text.h"
#include "pipeline/failure_words.h"
#include "pipeline/job_news.h"
#include "shell/memory_toolkit.h"

#ifndef DH_PROGRAM
#error "DH_PROGRAM comes from the build: the program under test"
#endif

namespace dh {
namespace {

// Answers the next modal save dialog with `answer` once it is up, from inside its own loop.
void AnswerNextSaveDialog(std::function<void(QFileDialog&)> answer) {
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [poll, answer] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      answer(*dialog);
      *poll = nullptr;  // ends the cycle through the capture
      return;
    }
    QTimer::singleShot(10, *poll);
  };
  QTimer::singleShot(0, *poll);
}

class WindowHabitsTest : public testing::Test {
 protected:
  void SetUp() override { app_.window().show(); }
  void Click(Control button) { QTest::mouseClick(app_.window().control(button), Qt::LeftButton); }

  WindowApp app_{Settings{}, {.endsProcess = false}};
};

// What the save dialog says, as the user reads it. The save button has two texts, both the
// translator's: its button box's own, and the dialog's once a change of language reaches it.
struct DialogTexts {
  QStringList save;
  QString cancel, fileName, lookIn;
};

TEST_F(WindowHabitsTest, TheSaveDialogSpeaksTheLanguageOfTheLocale) {
  // The texts the translator has for the dialog, read from Qt's own file for zh_CN.
  QTranslator reference;
  ASSERT_TRUE(reference.load(QStringLiteral("qtbase_zh_CN"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      << "qt6-translations-l10n is not installed";
  const DialogTexts english{{"Save", "&Save"}, "Cancel", "File &name:", "Look in:"};
  const DialogTexts chinese{
      {reference.translate("QPlatformTheme", "Save"), reference.translate("QFileDialog", "&Save")},
      reference.translate("QPlatformTheme", "Cancel"),
      reference.translate("QFileDialog", "File &name:"),
      reference.translate("QFileDialog", "Look in:")};
  for (const QString& text :
       chinese.save + QStringList{chinese.cancel, chinese.fileName, chinese.lookIn})
    ASSERT_FALSE(text.isEmpty());
  ASSERT_NE(chinese.save[0], english.save[0]);

  struct Row {
    const char* locale;
    bool loads;
    DialogTexts texts;
  };
  const Row rows[] = {{"zh_CN", true, chinese}, {"C", false, english}, {"en_US", false, english}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    QTranslator translator;
    EXPECT_EQ(LoadQtTranslations(QLocale(row.locale), translator), row.loads);
    if (row.loads) QApplication::installTranslator(&translator);
    DialogTexts shown;
    AnswerNextSaveDialog([&](QFileDialog& dialog) {
      shown = {{dialog.labelText(QFileDialog::Accept)},
               dialog.labelText(QFileDialog::Reject),
               dialog.labelText(QFileDialog::FileName),
               dialog.labelText(QFileDialog::LookIn)};
      dialog.reject();
    });
    Click(Control::Button4);
    QApplication::removeTranslator(&translator);
    ASSERT_EQ(shown.save.size(), 1);
    EXPECT_TRUE(row.texts.save.contains(shown.save[0])) << shown.save[0].toStdString();
    EXPECT_EQ(shown.cancel, row.texts.cancel);
    EXPECT_EQ(shown.fileName, row.texts.fileName);
    EXPECT_EQ(shown.lookIn, row.texts.lookIn);
  }
}

// The dialog itself opens in the documents folder, then where the last export went, and a name
// typed without an ending under the CSV filter is saved as CSV with that ending.
TEST_F(WindowHabitsTest, TheSaveDialogOpensInDocumentsThenWhereTheLastExportWent) {
  QTemporaryDir home, elsewhere;
  ASSERT_TRUE(home.isValid() && elsewhere.isValid());
  ASSERT_TRUE(QDir(home.path()).mkdir("Documents"));
  const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));

  app_.toolkit().WriteText(Control::Edit3, "a.com\r\n");
  std::vector<QString> opened;
  AnswerNextSaveDialog([&](QFileDialog& dialog) {
    opened.push_back(dialog.directory().absolutePath());
    // The filter as a user picks it: from the list, by its arrow key.
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    QTest::keyClick(types, Qt::Key_Down);
    EXPECT_EQ(dialog.selectedNameFilter(), QString::fromUtf8(kCsvFilter));
    dialog.selectFile(elsewhere.filePath("free"));
    static_cast<QDialog&>(dialog).accept();  // QFileDialog's own is protected
  });
  Click(Control::Button4);
  AnswerNextSaveDialog([&](QFileDialog& dialog) {
    opened.push_back(dialog.directory().absolutePath());
    dialog.reject();
  });
  Click(Control::Button5);

  qputenv("HOME", oldHome);
  if (oldConfig.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", oldConfig);
  EXPECT_EQ(opened, (std::vector<QString>{home.filePath("Documents"), elsewhere.path()}));
  QFile saved(elsewhere.filePath("free.csv"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll().toStdString(), "\xEF\xBB\xBF\xE5\x9F\x9F\xE5\x90\x8D\r\na.com\r\n");
}

// The context menu of a list, as a right click opens it: its 复制失败的域名 item.
QAction* CopyFailedItem(QPlainTextEdit* list) {
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20),
                          list->viewport()->mapToGlobal(QPoint(20, 20)));
  QApplication::sendEvent(list->viewport(), &click);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (!menu) return nullptr;
  for (QAction* action : menu->actions())
    if (action->text() == QString::fromUtf8(kCopyFailedNames)) return action;
  return nullptr;
}

// What the item puts on the clipboard, or "(greyed out)".
QString CopyFailed(QPlainTextEdit* list) {
  QAction* item = CopyFailedItem(list);
  if (!item) return "(no item)";
  QApplication::clipboard()->setText("(untouched)");
  const bool enabled = item->isEnabled();
  if (enabled) item->trigger();
  if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
  return enabled ? QApplication::clipboard()->text() : "(greyed out)";
}

// Checks against a port nobody answers on: every name fails, at once.
TEST(WindowFailedNames, TheMenuCopiesExactlyTheNamesTheLastRunOfItsListsJobFailedOn) {
  Settings settings;
  settings.AvailabilityCheckHost = "127.0.0.1:1";
  settings.FilingSearchHost = "127.0.0.1:1";
  settings.FilingDelayMs = 0;
  WindowApp app(settings, {.endsProcess = false});
  app.window().show();
  auto* free = qobject_cast<QPlainTextEdit*>(app.window().control(Control::Edit3));
  auto* filed = qobject_cast<QPlainTextEdit*>(app.window().control(Control::Edit4));
  const auto run = [&](Control button) {
    QTest::mouseClick(app.window().control(button), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return app.window().control(button)->isEnabled() &&
                 app.state().RunningCheckers.load() == 0;
        },
        30000));
  };
  EXPECT_EQ(CopyFailed(free), "(greyed out)");
  EXPECT_EQ(CopyFailed(filed), "(greyed out)");

  app.toolkit().WriteText(Control::Edit1, "a.com\r\n\xD6\xD0.cn\r\nb.net\r\n");
  run(Control::Button2);
  // Each name once, one a line, in the order of the list the run read.
  EXPECT_EQ(CopyFailed(free), QString::fromUtf8("a.com\n中.cn\nb.net\n"));
  EXPECT_EQ(CopyFailed(filed), "(greyed out)");

  // The next run's names alone.
  app.toolkit().WriteText(Control::Edit1, "c.com\r\n");
  run(Control::Button2);
  EXPECT_EQ(CopyFailed(free), "c.com\n");

  app.toolkit().WriteText(Control::Edit3, "x.com\r\ny.com\r\n");
  run(Control::Button3);
  EXPECT_EQ(CopyFailed(filed), "x.com\ny.com\n");
  EXPECT_EQ(CopyFailed(free), "c.com\n");

  // A run without failures leaves nothing to copy.
  app.toolkit().WriteText(Control::Edit1, "");
  run(Control::Button2);
  EXPECT_EQ(CopyFailed(free), "(greyed out)");
}

// The workers fail in any order; the names come back in the order of the run's input, that list
// as it was when the run began, whatever the box holds since.
TEST(WindowFailedNames, AreCopiedInTheOrderOfTheRunsInput) {
  MemoryToolkit toolkit;
  SharedState state;
  JobContext context{toolkit, state, Settings{}};
  FailedNames failed(context);
  const auto run =
      std::make_shared<JobRun>(JobKind::Availability, context.settings, nullptr, nullptr);
  context.availabilityRun.store(run);
  context.state.AvailabilityNames.store(
      std::make_shared<const NameList>(NameList{"a.com", "b.com", "c.com", "d.com", "e.com"}));
  for (const char* name : {"e.com", "b.com", "x.com", "d.com"}) failed.Note(*run, name);
  EXPECT_EQ(failed.OfLatestRun(JobKind::Availability),
            (std::vector<std::string>{"b.com", "d.com", "e.com", "x.com"}));
}

// Warnings from the start-up (a proxy file others may read) stand over 画板1, each one whole and
// wrapped to the panel's width, until a job's button is pressed.
TEST_F(WindowHabitsTest, StartupWarningsAreShownWholeOverThePanelUntilAJobStarts) {
  const std::string path =
      "/home/someone/.config/domain-hunter/a-rather-long-folder-name/proxies.txt";
  const std::vector<std::string> warnings = {
      "warning: " + path + " holds proxy credentials and can be read by others: chmod 600 " + path,
      "warning: /etc/domain-hunter/proxies.txt holds proxy credentials and can be read by "
      "others: chmod 600 /etc/domain-hunter/proxies.txt"};
  QLabel* shown = ShowPanelWarnings(app_.window(), warnings);
  ASSERT_NE(shown, nullptr);
  QTest::qWait(20);
  QWidget* panel = app_.window().control(Control::Panel1);
  EXPECT_TRUE(shown->isVisible());
  QString text = shown->text();
  text.remove(QChar(0x200B));
  EXPECT_EQ(text.split('\n'), (QStringList{QString::fromStdString(warnings[0]),
                                           QString::fromStdString(warnings[1])}));
  // Wrapped within the panel's width, tall enough for every line, standing on the panel.
  EXPECT_TRUE(shown->wordWrap());
  EXPECT_EQ(shown->width(), panel->width());
  EXPECT_GE(shown->height(), shown->heightForWidth(shown->width()));
  EXPECT_GT(shown->height(), panel->height());
  EXPECT_EQ(shown->geometry().bottom(), panel->geometry().bottom());
  EXPECT_GE(shown->y(), 0);
  Click(Control::Button2);  // no host: the job says so on the panel
  EXPECT_FALSE(shown->isVisible());
  EXPECT_EQ(ShowPanelWarnings(app_.window(), {}), nullptr);
}

TEST_F(WindowHabitsTest, TooltipsSayWhatEachControlIsFor) {
  MainWindow& window = app_.window();
  const auto tip = [&](Control control) { return window.control(control)->toolTip(); };
  EXPECT_TRUE(tip(Control::Edit5).contains(QStringLiteral("最大长度")))
      << tip(Control::Edit5).toStdString();
  EXPECT_TRUE(tip(Control::Edit5).contains(QStringLiteral("0-100")));
  EXPECT_FALSE(tip(Control::Label1).isEmpty());
  EXPECT_EQ(tip(Control::Edit2), tip(Control::Label1));
  for (Control button : {Control::Button4, Control::Button5}) {
    EXPECT_TRUE(tip(button).contains(".csv")) << tip(button).toStdString();
    EXPECT_TRUE(tip(button).contains(QStringLiteral("文本")));
  }
  EXPECT_NE(tip(Control::Button4), tip(Control::Button5));
  // The job first, then the address it asks (or how to set a missing host).
  const struct {
    Control button;
    const char* job;
    const char* address;
  } jobs[] = {
      {Control::Button1, "采集", "https://"},
      // No reseller's host: the registries' RDAP service, by IANA's bootstrap.
      {Control::Button2, "未注册", "RDAP"},
      {Control::Button3, "备案", "filing-host"},
  };
  for (const auto& job : jobs) {
    const QStringList lines = tip(job.button).split('\n');
    ASSERT_EQ(lines.size(), 2) << tip(job.button).toStdString();
    EXPECT_TRUE(lines[0].contains(QString::fromUtf8(job.job))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QString::fromUtf8(job.address))) << lines[1].toStdString();
  }
}

// The window's reasons are Chinese; the command line's summary stays as it was.
TEST_F(WindowHabitsTest, FailureReasonsInTheWindowAreChinese) {
  RunFailures failures;
  for (int k = 0; k < 5; ++k)
    failures.Record("t" + std::to_string(k), {WebFailureKind::TimedOut, 0, ""},
                    "https://r.example/");
  for (int k = 0; k < 2; ++k)
    failures.Record("h" + std::to_string(k), {WebFailureKind::HttpStatus, 429, "HTTP 429"},
                    "https://reseller.example/shop");
  ASSERT_EQ(failures.Summary(), "5 timed out; 2 HTTP 429 from reseller.example:443");
  WriteCaption(app_.toolkit(), Control::Group2, "x", &failures);
  EXPECT_EQ(app_.window().control(Control::Group2)->toolTip(),
            QString::fromUtf8("超时 5 个; HTTP 429 2 个 (reseller.example:443)"));

  struct Row {
    const char* english;
    const char* chinese;
  };
  const Row rows[] = {
      {"timed out", "超时"},
      {"HTTP 503 from h:8443", "HTTP 503 (h:8443)"},
      {"could not connect", "无法连接"},
      {"could not connect to the proxy 127.0.0.1:9", "无法连接代理 (127.0.0.1:9)"},
      {"could not connect through the proxy (HTTP 502 from proxy:3128)",
       "无法经代理连接 (HTTP 502 来自 proxy:3128)"},
      {"could not resolve", "无法解析主机名"},
      {"proxy refused", "代理拒绝"},
      {"certificate refused", "证书未被接受"},
      {"TLS failed", "TLS 握手失败"},
      {"stalled", "传输停滞"},
      {"reply too large", "回复过大"},
      {"redirect refused", "重定向被拒绝"},
      {"connection reset", "连接中断"},
      {"not asked", "未查询"},
      {"unreadable RDAP reply", "RDAP 回复无法读取"},
      {"no RDAP service for .cn: set an availability host",
       "无 RDAP 服务 (.cn: 请设置查询未注册的主机)"},
      {"failed", "失败"},
      {"something new", "something new"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(AnsiToQString(ChineseFailureReason(row.english)), QString::fromUtf8(row.chinese))
        << row.english;
  RunFailures none;
  EXPECT_EQ(ChineseFailureSummary(none), "");
}

// Started from a shell without a display, the program says so and how to run a command.
TEST(WindowWithoutDisplay, SaysSoInOneLineAndEndsWithStatusOne) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    environment.remove(name);
  environment.insert("XDG_CONFIG_HOME", config.path());
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(DH_PROGRAM, {});
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 1);
  const QString said = QString::fromUtf8(program.readAllStandardError());
  EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
  EXPECT_TRUE(said.endsWith('\n'));
  EXPECT_TRUE(said.contains("no display")) << said.toStdString();
  EXPECT_TRUE(said.contains("domain-hunter check")) << said.toStdString();
  EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

}  // namespace
}  // namespace dh
