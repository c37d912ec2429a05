// The journal's files: one per run and list, never one that was there before, a line on the disk
// as soon as it is written.

#include "app/journal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/charset.h"

namespace dh {
namespace {

std::string Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "(none)";
}

std::string Stem(const JobRun& run) {
  const std::time_t started = std::chrono::system_clock::to_time_t(run.started);
  std::tm local{};
  localtime_r(&started, &local);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local));
}

class JournalTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    SetProgramCodePage(936);
  }
  std::shared_ptr<JobRun> Run(JobKind kind) {
    return std::make_shared<JobRun>(kind, Settings{}, nullptr, nullptr);
  }
  QString Path(const std::string& name) { return folder_.filePath(QString::fromStdString(name)); }

  QTemporaryDir folder_;
};

TEST_F(JournalTest, ALineIsInItsRunsFileAsUtf8AsSoonAsItIsWritten) {
  Journal journal(folder_.path().toStdString());
  const auto run = Run(JobKind::Filing);
  const std::string file = Stem(*run) + "-filed.txt";
  EXPECT_TRUE(journal.Write(*run, JournalList::Filed, "a.com|\xD6\xD0\xCE\xC4\r\n"));  // 中文
  EXPECT_EQ(Read(Path(file)), "a.com|中文\n");
  EXPECT_FALSE(journal.Write(*run, JournalList::Filed, "b.net|\r\n"));  // nothing new to show
  EXPECT_EQ(Read(Path(file)), "a.com|中文\nb.net|\n");
  EXPECT_EQ(journal.StatusOf(JobKind::Filing, JournalList::Filed).file, Path(file).toStdString());
  EXPECT_EQ(journal.StatusOf(JobKind::Filing, JournalList::Filed).failure, "");
}

// Runs started in one second, and a file an earlier session left under the same name: each run
// gets files of its own, and the old file stays as it was.
TEST_F(JournalTest, NoTwoRunsShareAFileAndNoOldFileIsWrittenTo) {
  Journal journal(folder_.path().toStdString());
  const auto first = Run(JobKind::Availability);
  const auto second = Run(JobKind::Availability);
  const auto filing = Run(JobKind::Filing);
  {
    QFile old(Path(Stem(*first) + "-free.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old.com\n");
  }
  journal.Write(*first, JournalList::Free, "a.com\r\n");
  journal.Write(*second, JournalList::Free, "b.com\r\n");
  journal.Write(*first, JournalList::Failed, "c.com\r\n");
  journal.Write(*filing, JournalList::Failed, "d.com\r\n");
  journal.Write(*first, JournalList::Free, "e.com\r\n");

  std::map<std::string, std::string> files;  // content: name
  for (const QString& name : QDir(folder_.path()).entryList(QDir::Files))
    files[Read(folder_.filePath(name))] = name.toStdString();
  const std::string stem = Stem(*first);
  EXPECT_EQ(
      files,
      (std::map<std::string, std::string>{
          {"old.com\n", stem + "-free.txt"},
          {"a.com\ne.com\n", stem + "-2-free.txt"},
          // Started a second later, should the clock have turned in between.
          {"b.com\n", Stem(*second) == stem ? stem + "-3-free.txt" : Stem(*second) + "-free.txt"},
          // A run's failed names sit beside its other list, under the same stem.
          {"c.com\n", stem + "-2-failed.txt"},
          {"d.com\n", Stem(*filing) + "-failed.txt"},
      }));
}

// A long session: the files of runs long over are closed, and a late line still reaches its
// own run's file.
TEST_F(JournalTest, ALateLineOfAnOldRunGoesToThatRunsFile) {
  Journal journal(folder_.path().toStdString());
  std::vector<std::shared_ptr<JobRun>> runs;
  for (int i = 0; i < 40; ++i) {
    runs.push_back(Run(JobKind::Availability));
    journal.Write(*runs.back(), JournalList::Free, "n" + std::to_string(i) + ".com\r\n");
  }
  const std::string last = journal.StatusOf(JobKind::Availability, JournalList::Free).file;
  journal.Write(*runs.front(), JournalList::Free, "late.com\r\n");
  // The status stays the last run's.
  EXPECT_EQ(journal.StatusOf(JobKind::Availability, JournalList::Free).file, last);
  int withLate = 0;
  for (const QString& name : QDir(folder_.path()).entryList(QDir::Files)) {
    const std::string content = Read(folder_.filePath(name));
    if (content == "n0.com\nlate.com\n") ++withLate;
  }
  EXPECT_EQ(withLate, 1);
}

TEST_F(JournalTest, AFolderThatCannotBeMadeIsToldAndNothingElse) {
  {
    QFile blocker(folder_.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  Journal journal(folder_.filePath("blocker/journal").toStdString());
  const auto run = Run(JobKind::Collect);
  EXPECT_TRUE(journal.Write(*run, JournalList::Collected, "a.com\r\n"));
  const Journal::Status status = journal.StatusOf(JobKind::Collect, JournalList::Collected);
  EXPECT_NE(status.failure.find("blocker/journal"), std::string::npos) << status.failure;
  EXPECT_NE(status.failure.find("Not a directory"), std::string::npos) << status.failure;

  Journal none("");
  EXPECT_FALSE(none.Write(*run, JournalList::Collected, "a.com\r\n"));
  EXPECT_EQ(none.StatusOf(JobKind::Collect, JournalList::Collected).file, "");
}

// A disk that fills and then frees, as a limit on the size of the process's files (SIGXFSZ
// ignored, as the program does): the line that does not fit leaves no part of itself, and the
// list keeps saying it missed a line after the disk has room again, until the job's next run.
TEST_F(JournalTest, AMissedLineIsToldUntilTheNextRunAndTheFileKeepsWholeLines) {
  class FileSizeCap {
   public:
    explicit FileSizeCap(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
      ::getrlimit(RLIMIT_FSIZE, &old_);
      rlimit cap = old_;
      cap.rlim_cur = bytes;
      ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~FileSizeCap() {
      ::setrlimit(RLIMIT_FSIZE, &old_);
      std::signal(SIGXFSZ, oldHandler_);
    }

   private:
    rlimit old_{};
    void (*oldHandler_)(int);
  };
  Journal journal(folder_.path().toStdString());
  const auto run = Run(JobKind::Availability);
  const QString file = Path(Stem(*run) + "-free.txt");
  auto status = [&] { return journal.StatusOf(JobKind::Availability, JournalList::Free); };
  journal.Write(*run, JournalList::Free, "first.com\r\n");
  {
    // Room for half of the next line: the write stops part-way, then fails.
    const FileSizeCap full(std::string("first.com\nsec").size());
    EXPECT_TRUE(journal.Write(*run, JournalList::Free, "second.com\r\n"));
    EXPECT_NE(status().failure.find("File too large"), std::string::npos) << status().failure;
    journal.Write(*run, JournalList::Free, "third.com\r\n");
  }
  EXPECT_FALSE(journal.Write(*run, JournalList::Free, "fourth.com\r\n"));
  EXPECT_EQ(Read(file), "first.com\nfourth.com\n");
  EXPECT_NE(status().failure, "") << "the run's journal misses lines";

  const auto next = Run(JobKind::Availability);
  EXPECT_TRUE(journal.Write(*next, JournalList::Free, "fifth.com\r\n"));
  EXPECT_EQ(status().failure, "");
}

}  // namespace
}  // namespace dh
