#include "support/proxy_processes.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace dh {

// A port that was free a moment ago. Another test may take it before the proxy binds it; the
// proxies below check that the port they end up on is their own and try again if not.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// The port on which process `pid` listens at 127.0.0.1, 0 while it has none: its socket inodes
// matched against the kernel's table of TCP sockets.
int ListeningPort(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "0A" && local.starts_with("0100007F:") && inodes.contains(inode)) {
      return std::stoi(local.substr(9), nullptr, 16);
    }
  }
  return 0;
}

// The child of `parent` runs `argv`, and ends when the thread that started it ends, so a test
// killed for overstaying leaves no proxy behind. Between fork and exec only what is safe in a
// child of a threaded process.
[[noreturn]] void RunChild(pid_t parent, char* const* argv, bool quiet) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  if (quiet) {
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
      ::dup2(nowhere, STDOUT_FILENO);
      ::dup2(nowhere, STDERR_FILENO);
    }
  }
  ::execve(argv[0], argv, environ);
  ::_exit(127);
}

bool ProxyProcess::Start(std::vector<std::string> argv, int wanted, bool quiet) {
  Stop();
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t parent = ::getpid();
  int execed[2];
  if (::pipe2(execed, O_CLOEXEC) != 0) return false;
  pid_ = ::fork();
  if (pid_ == 0) RunChild(parent, pointers.data(), quiet);
  ::close(execed[1]);
  // Until the exec the child holds this process's sockets, the servers' among them: its port is
  // looked for once the exec has closed the pipe.
  char byte;
  while (pid_ > 0 && ::read(execed[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(execed[0]);
  if (pid_ < 0) {
    pid_ = -1;
    return false;
  }
  for (int i = 0; i < 400; ++i) {
    port_ = ListeningPort(pid_);
    if (port_ != 0) break;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return port_ != 0 && (wanted == 0 || port_ == wanted);
}

void ProxyProcess::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  port_ = 0;
}

Tinyproxy::Tinyproxy(const std::string& basicAuth, const std::string& leaveFrom,
                     const std::string& extra) {
  for (int attempt = 0; attempt < 5 && !process_.running(); ++attempt) {
    const int port = FreeLoopbackPort();
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 32\n"
                         "LogLevel Critical\nDisableViaHeader Yes\n";
    if (!basicAuth.empty()) config += "BasicAuth " + basicAuth + "\n";
    if (!leaveFrom.empty()) config += "Bind " + leaveFrom + "\n";
    config += extra;
    config_ = TempFile(config, "dh-tinyproxy");
    if (!process_.Start({kTinyproxy, "-d", "-c", config_.path()}, port)) process_.Stop();
  }
}

Microsocks::Microsocks(const std::string& user, const std::string& password,
                       const std::string& leaveFrom) {
  std::vector<std::string> argv = {kMicrosocks, "-i", "127.0.0.1", "-p", "0"};
  if (!leaveFrom.empty()) argv.insert(argv.end(), {"-b", leaveFrom});
  if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
  process_.Start(argv, 0, true);  // it logs every connection
}

}  // namespace dh
