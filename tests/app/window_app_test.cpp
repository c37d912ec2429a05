// The window as the program wires it: what the export buttons save, answered through the dialog
// seam as a user would answer the dialogs.

#include "app/window_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "app/export.h"
#include "app/main_window.h"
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
            [this](QWidget* parent) {
              parents_.push_back(parent);
              return answer_;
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
  std::vector<QWidget*> parents_;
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
  const Row rows[] = {
      {Control::Button4, "free.txt", ExportBytes(kNames, ExportKind::Names, false)},
      {Control::Button4, "free.CSV", ExportBytes(kNames, ExportKind::Names, true)},
      {Control::Button5, "filed.txt", ExportBytes(kFiled, ExportKind::NamesAndTitles, false)},
      {Control::Button5, "filed.csv", ExportBytes(kFiled, ExportKind::NamesAndTitles, true)},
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

}  // namespace
}  // namespace dh
