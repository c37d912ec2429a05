// A fault found before the window opens, through the program's own start-up: a settings file
// with a bad value, the program started with no command as from a menu. A library loaded ahead
// of it stands in for the user, reading the message box that comes up and closing it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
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

TEST(StartupError, ABrokenSettingsFileIsShownInABoxBeforeTheWindowOpens) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const std::string folder = home.path().toStdString();
  ASSERT_EQ(::mkdir((folder + "/domain-hunter").c_str(), 0700), 0);
  std::ofstream(folder + "/domain-hunter/domain-hunter.ini") << "# mine\nretries = lots\n";
  const std::string boxes = folder + "/boxes.txt";
  const std::string errors = folder + "/stderr.txt";

  std::vector<std::string> environment = {
      "QT_QPA_PLATFORM=offscreen",
      "XDG_CONFIG_HOME=" + folder,
      "XDG_DATA_HOME=" + folder,
      "HOME=" + folder,
      "LD_PRELOAD=" DH_BOX_READER,
      "DH_BOX_TEXT_FILE=" + boxes,
      "ASAN_OPTIONS=verify_asan_link_order=0",
  };
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
    environment.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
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
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string said = Read(errors);
  EXPECT_NE(said.find("domain-hunter.ini:2"), std::string::npos) << said;
  EXPECT_NE(said.find("retries"), std::string::npos) << said;
  // The one box, modal, with the line standard error starts with; no window after it.
  EXPECT_EQ(Read(boxes), said.substr(0, said.find('\n') + 1));
}

}  // namespace
}  // namespace dh
