// The window as the program wires it: what the export buttons save, answered through the dialog
// seam as a user would answer the dialogs.

#include "app/window_app.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "app/export.h"
#include "app/main_window.h"
#include "app/qt_language.h"
#include "app/qt_toolkit.h"

namespace dh {
namespace {

class WindowAppTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    app_.window().show();
    app_.SetExportDialogs({
        .chooseFile =
            [this](QWidget* parent, const QString& startFolder) {
              parents_.push_back(parent);
              startFolders_.push_back(startFolder);
              return SaveChoice{answer_, filter_};
            },
        .showFailure = [this](QWidget*, const QString& reason) { failures_.push_back(reason); },
    });
  }

  void Click(Control button) { QTest::mouseClick(app_.window().control(button), Qt::LeftButton); }
  std::string Saved(const QString& name) {
    QFile file(folder_.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return "(not saved)";
    return file.readAll().toStdString();
  }
  QStringList Files() { return QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden); }

  QTemporaryDir folder_;
  WindowApp app_{Settings{}, {.endsProcess = false}};
  QString answer_;  // what the save dialog answers
  QString filter_ = QString::fromUtf8(kAnyFileFilter);
  std::vector<QWidget*> parents_;
  std::vector<QString> startFolders_;
  std::vector<QString> failures_;
};

// 编辑框3 "a.com", "中.cn"; 编辑框4 a name whose title holds a comma and a quote.
const std::string kNames = "a.com\r\n\xD6\xD0.cn\r\n";
const std::string kFiled = "a.com|T, \"x\"\r\nb.net|\r\n";

TEST_F(WindowAppTest, EachExportButtonSavesItsListInTheFormTheNameAsksFor) {
  app_.toolkit().WriteText(Control::Edit3, kNames);
  app_.toolkit().WriteText(Control::Edit4, kFiled);
  struct Row {
    Control button;
    const char* file;
    std::string bytes;
  };
  // UTF-8: 中 E4B8AD, the header's 域名 E59F9FE5908D and 标题 E6A087E9A298.
  const Row rows[] = {
      {Control::Button4, "free.txt", "a.com\n\xE4\xB8\xAD.cn\n"},
      {Control::Button4, "free.CSV",
       "\xEF\xBB\xBF\xE5\x9F\x9F\xE5\x90\x8D\r\na.com\r\n\xE4\xB8\xAD.cn\r\n"},
      {Control::Button5, "filed.txt", "a.com|T, \"x\"\nb.net|\n"},
      {Control::Button5, "filed.csv",
       "\xEF\xBB\xBF\xE5\x9F\x9F\xE5\x90\x8D,\xE6\xA0\x87\xE9\xA2\x98\r\n"
       "a.com,\"T, \"\"x\"\"\"\r\nb.net,\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    answer_ = folder_.filePath(row.file);
    parents_.clear();
    Click(row.button);
    EXPECT_EQ(Saved(row.file), row.bytes);
    // Asked once, over the window.
    EXPECT_EQ(parents_, std::vector<QWidget*>{&app_.window()});
  }
  EXPECT_TRUE(failures_.empty());
  // The lists themselves stay as they were.
  EXPECT_EQ(app_.toolkit().ReadText(Control::Edit3), kNames);
  EXPECT_EQ(app_.toolkit().ReadText(Control::Edit4), kFiled);
}

TEST_F(WindowAppTest, ACancelledDialogSavesNothingAndSaysNothing) {
  app_.toolkit().WriteText(Control::Edit3, kNames);
  answer_.clear();
  Click(Control::Button4);
  Click(Control::Button5);
  EXPECT_EQ(parents_.size(), 2u);
  EXPECT_TRUE(Files().isEmpty());
  EXPECT_TRUE(failures_.empty());
}

TEST_F(WindowAppTest, ASaveThatFailsIsShownWithTheFileItNames) {
  app_.toolkit().WriteText(Control::Edit3, kNames);
  answer_ = folder_.filePath("no_such_folder/free.txt");
  Click(Control::Button4);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_TRUE(failures_[0].contains("no_such_folder/free.txt")) << failures_[0].toStdString();
  EXPECT_TRUE(QDir(folder_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// The filter chosen decides the ending of a name typed without one, and the ending the format.
TEST_F(WindowAppTest, ANameWithoutAnEndingGetsTheChosenFiltersAndItsFormat) {
  app_.toolkit().WriteText(Control::Edit3, kNames);
  struct Row {
    const char* typed;
    const char* filter;
    const char* saved;
    bool csv;
  };
  const Row rows[] = {
      {"as_csv", kCsvFilter, "as_csv.csv", true},
      {"as_text", kTextFilter, "as_text.txt", false},
      {"as_is", kAnyFileFilter, "as_is", false},
      {"kept.txt", kCsvFilter, "kept.txt", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    answer_ = folder_.filePath(row.typed);
    filter_ = QString::fromUtf8(row.filter);
    Click(Control::Button4);
    EXPECT_EQ(Saved(row.saved).rfind("\xEF\xBB\xBF", 0) == 0, row.csv) << Saved(row.saved);
  }
  EXPECT_EQ(Files(), (QStringList{"as_csv.csv", "as_is", "as_text.txt", "kept.txt"}));
  EXPECT_TRUE(failures_.empty());
}

// The first dialog opens in the documents folder (home without one), each later one in the
// folder of the last export that was saved; never in the working directory.
TEST_F(WindowAppTest, TheSaveDialogOpensWhereTheLastExportWent) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(folder_.path()));

  WindowApp app{Settings{}, {.endsProcess = false}};
  std::vector<QString> starts;
  QString answer;
  app.SetExportDialogs({
      .chooseFile =
          [&](QWidget*, const QString& start) {
            starts.push_back(start);
            return SaveChoice{answer, QString::fromUtf8(kTextFilter)};
          },
      .showFailure = [](QWidget*, const QString&) {},
  });
  const auto click = [&](Control button) {
    QTest::mouseClick(app.window().control(button), Qt::LeftButton);
  };
  click(Control::Button4);  // no Documents folder yet: home
  ASSERT_TRUE(QDir(home.path()).mkdir("Documents"));
  click(Control::Button5);  // cancelled: nothing changes
  ASSERT_TRUE(QDir(folder_.path()).mkdir("first"));
  answer = folder_.filePath("first/free");
  click(Control::Button4);
  answer = folder_.filePath("missing/free.txt");  // fails: the last saved one stays
  click(Control::Button5);
  click(Control::Button4);

  QDir::setCurrent(cwd);
  qputenv("HOME", oldHome);
  if (oldConfig.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", oldConfig);

  const std::vector<QString> expected = {home.path(), home.filePath("Documents"),
                                         home.filePath("Documents"), folder_.filePath("first"),
                                         folder_.filePath("first")};
  EXPECT_EQ(starts, expected);
  EXPECT_TRUE(QFile::exists(folder_.filePath("first/free.txt")));
}

// What exists and is no regular file is named in the message, and stays what it was.
TEST_F(WindowAppTest, AnExportOntoAPipeIsRefusedByName) {
  app_.toolkit().WriteText(Control::Edit3, kNames);
  answer_ = folder_.filePath("pipe");
  ASSERT_EQ(mkfifo(QFile::encodeName(answer_).constData(), 0600), 0);
  Click(Control::Button4);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_TRUE(failures_[0].startsWith(answer_ + ": ")) << failures_[0].toStdString();
  EXPECT_FALSE(QFileInfo(answer_).isFile());
}

}  // namespace
}  // namespace dh
