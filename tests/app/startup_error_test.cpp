// The window's start-up through the program itself: a fault found before the window opens, the
// language of Qt's own texts under the user's locale, and a display that is named but does not
// answer. A library loaded ahead of the program stands in for the user, reading the boxes and
// dialogs that come up and closing them.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTranslator>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dh {
namespace {

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

struct Ran {
  int status = -1;    // the exit status, or -1 when the program did not exit
  std::string said;   // standard error
  std::string boxes;  // what the stand-in user read, a line each
};

// The program with no command, as from a menu, in a home of its own; `environment` adds to a
// clean one (no locale, no display) and `settings` is its settings file when not empty.
Ran Start(const std::vector<std::string>& extra, const std::string& settings = "") {
  QTemporaryDir home;
  EXPECT_TRUE(home.isValid());
  const std::string folder = home.path().toStdString();
  if (!settings.empty()) {
    EXPECT_EQ(::mkdir((folder + "/domain-hunter").c_str(), 0700), 0);
    std::ofstream(folder + "/domain-hunter/domain-hunter.ini") << settings;
  }
  const std::string boxes = folder + "/boxes.txt";
  const std::string errors = folder + "/stderr.txt";
  std::vector<std::string> environment = {
      "XDG_CONFIG_HOME=" + folder,
      "XDG_DATA_HOME=" + folder,
      "HOME=" + folder,
      "LD_PRELOAD=" DH_BOX_READER,
      "DH_BOX_TEXT_FILE=" + boxes,
      "ASAN_OPTIONS=verify_asan_link_order=0",
  };
  for (const char* name : {"XDG_RUNTIME_DIR", "PATH"})
    if (const char* value = std::getenv(name))
      environment.push_back(name + std::string("=") + value);
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (std::string& each : environment) envp.push_back(each.data());
  envp.push_back(nullptr);
  std::string program = DH_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Ran ran;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  ran.said = Read(errors);
  ran.boxes = Read(boxes);
  return ran;
}

// Qt's own translation of one of its texts under zh_CN, as qt6-translations-l10n has it.
QString Chinese(const char* context, const char* text) {
  QTranslator reference;
  EXPECT_TRUE(reference.load(QStringLiteral("qtbase_zh_CN"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      << "qt6-translations-l10n is not installed";
  const QString translated = reference.translate(context, text);
  EXPECT_FALSE(translated.isEmpty()) << text;
  return translated;
}

// A display number nobody serves here.
std::string UnservedDisplay() {
  for (int number = 99;; ++number) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (::access(socket.c_str(), F_OK) != 0) return ":" + std::to_string(number);
  }
}

TEST(StartupError, ABrokenSettingsFileIsShownInABoxInTheUsersLanguageBeforeTheWindowOpens) {
  struct Row {
    const char* lang;
    QString ok;
  };
  const Row rows[] = {{"LANG=C.UTF-8", "OK"},
                      {"LANG=zh_CN.UTF-8", Chinese("QPlatformTheme", "OK")}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lang);
    const Ran ran = Start({"QT_QPA_PLATFORM=offscreen", row.lang}, "# mine\nretries = lots\n");
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.said.find("domain-hunter.ini:2"), std::string::npos) << ran.said;
    EXPECT_NE(ran.said.find("retries"), std::string::npos) << ran.said;
    // The one box, modal, with the line standard error starts with; no window after it.
    EXPECT_EQ(ran.boxes, ran.said.substr(0, ran.said.find('\n') + 1) +
                             "buttons: " + row.ok.toStdString() + "\n");
  }
}

TEST(StartupLanguage, TheSaveDialogSpeaksTheLocaleThatStartedTheProgram) {
  const std::string chinese =
      "title: " + Chinese("QFileDialog", "Save As").toStdString() +
      "\nsave: " + Chinese("QFileDialog", "&Save").toStdString() +
      "\ncancel: " + Chinese("QPlatformTheme", "Cancel").toStdString() +
      "\nfile name: " + Chinese("QFileDialog", "File &name:").toStdString() + "\n";
  const std::string english =
      "title: Save As\nsave: &Save\ncancel: Cancel\nfile name: File &name:\n";
  const std::pair<const char*, std::string> rows[] = {{"LANG=zh_CN.UTF-8", chinese},
                                                      {"LANG=C.UTF-8", english}};
  for (const auto& [lang, texts] : rows) {
    SCOPED_TRACE(lang);
    const Ran ran = Start({"QT_QPA_PLATFORM=offscreen", lang, "DH_OPEN_SAVE_DIALOG=1"});
    EXPECT_EQ(ran.status, 0) << ran.said;
    EXPECT_EQ(ran.boxes, texts);
  }
}

// A display that is named but has nobody behind it (a stale ssh forwarding) is no display: one
// line, never Qt's abort; with a broken settings file, the file's error alone.
TEST(StartupDisplay, ADisplayNobodyAnswersIsSaidInOneLine) {
  const std::string display = "DISPLAY=" + UnservedDisplay();
  struct Row {
    const char* what;
    std::vector<std::string> environment;
    std::string settings;
    int status;
    const char* says;
  };
  const Row rows[] = {
      {"no display", {}, "", 1, "no display to open the window on"},
      {"a display nobody serves", {display}, "", 1, "no display answers"},
      {"a display nobody serves, in Chinese",
       {display, "LANG=zh_CN.UTF-8"},
       "",
       1,
       "no display answers"},
      {"and a broken settings file", {display}, "retries = lots\n", 2, "domain-hunter.ini:1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Ran ran = Start(row.environment, row.settings);
    EXPECT_EQ(ran.status, row.status);
    EXPECT_EQ(std::count(ran.said.begin(), ran.said.end(), '\n'), 1) << ran.said;
    EXPECT_NE(ran.said.find(row.says), std::string::npos) << ran.said;
    EXPECT_EQ(ran.said.find("qt."), std::string::npos) << ran.said;
    EXPECT_EQ(ran.boxes, "");
  }
}

}  // namespace
}  // namespace dh
