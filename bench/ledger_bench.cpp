// A check over a large input, stopped with SIGINT: the program's peak resident memory and the
// time from the signal to its end, with the names from a generated file and through a pipe.
//   ledger_bench [--after S] [N...]   sizes N (default 100 000, 1 000 000, 10 000 000); the
//                                     signal comes S seconds after the start (default 2)
// For each size and source it prints the names read, the peak resident memory, the bytes a name
// beyond a run of ten names, the end's time, and whether --report has a row for every name read.
// The program runs against its own demo endpoints; the file is read once first, so it is in the
// page cache as the end's promise assumes.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef DH_PROGRAM
#error "DH_PROGRAM comes from the build: the program measured"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Names like a listing's: five to nine letters, under a few suffixes, all different.
std::string GeneratedNames(std::size_t count) {
  static const char* const kSuffixes[] = {".com", ".net", ".cn", ".org"};
  std::string text;
  text.reserve(count * 12);
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t rest = k;
    char label[16];
    int length = 0;
    do {
      label[length++] = static_cast<char>('a' + rest % 26);
      rest /= 26;
    } while (rest > 0 || length < 5);
    text.append(label, static_cast<std::size_t>(length));
    text += kSuffixes[(k / 7) % 4];
    text += '\n';
  }
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

struct Figures {
  std::size_t read = 0;
  long peakKb = 0;
  double endSeconds = 0;
  bool everyNameHasARow = false;
  std::string summary;
};

// One run: the names of `file`, given as FILE or written into a pipe; SIGINT after `after`.
Figures Run(const std::string& folder, const std::string& file, bool pipe,
            std::chrono::milliseconds after) {
  const std::string report = folder + "/report.csv", failed = folder + "/failed.txt";
  std::vector<std::string> arguments = {DH_PROGRAM, "--demo", "check",    "--quiet",
                                        "--failed", failed,   "--report", report};
  if (!pipe) arguments.push_back(file);
  int ends[2] = {-1, -1};
  if (pipe && ::pipe2(ends, O_CLOEXEC) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int in = pipe ? ends[0] : ::open("/dev/null", O_RDONLY);
    const int out = ::open((folder + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((folder + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::thread writer;
  if (pipe) {
    ::close(ends[0]);
    // As `cat` would: writes until the program closes its input.
    writer = std::thread([&file, out = ends[1]] {
      const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      std::vector<char> buffer(1 << 16);
      for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
        if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) break;
      }
      ::close(in);
      ::close(out);
    });
  }
  std::this_thread::sleep_for(after);
  const auto signalled = Clock::now();
  ::kill(child, SIGINT);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const auto ended = Clock::now();
  if (writer.joinable()) writer.join();

  Figures figures;
  figures.peakKb = usage.ru_maxrss;
  figures.endSeconds = std::chrono::duration<double>(ended - signalled).count();
  const std::string err = ReadAll(folder + "/err.txt");
  std::smatch found;
  if (std::regex_search(err, found, std::regex("check: ([0-9]+) read[^\n]*"))) {
    figures.read = std::stoul(found[1]);
    figures.summary = found[0];
  }
  figures.everyNameHasARow = CountLines(report) == figures.read + 1;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::chrono::milliseconds after{2000};
  std::vector<std::size_t> sizes;
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    if (argument == "--after" && k + 1 < argc) {
      after = std::chrono::milliseconds(static_cast<long long>(std::atof(argv[++k]) * 1000));
    } else {
      sizes.push_back(std::stoul(argument));
    }
  }
  if (sizes.empty()) sizes = {100000, 1000000, 10000000};

  char pattern[] = "/tmp/dh-ledger-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string folder = pattern;
  const auto writeNames = [&](std::size_t count) {
    const std::string path = folder + "/names-" + std::to_string(count) + ".txt";
    std::ofstream(path, std::ios::binary) << GeneratedNames(count);
    ReadAll(path);  // into the page cache
    return path;
  };

  const Figures base = Run(folder, writeNames(10), false, after);
  std::printf("base: a run of ten names peaks at %.1f MB\n\n", base.peakKb / 1024.0);
  std::printf("%-6s %12s %12s %14s %10s %12s\n", "source", "names", "peak RSS", "bytes a name",
              "end", "all in report");
  for (const std::size_t size : sizes) {
    const std::string file = writeNames(size);
    for (const bool pipe : {false, true}) {
      const Figures run = Run(folder, file, pipe, after);
      const double perName = run.read > 0 ? (run.peakKb - base.peakKb) * 1024.0 / run.read : 0;
      std::printf("%-6s %12zu %9.1f MB %14.1f %8.2f s %12s\n", pipe ? "pipe" : "file", run.read,
                  run.peakKb / 1024.0, perName, run.endSeconds,
                  run.everyNameHasARow ? "yes" : "NO");
      std::printf("       %s\n", run.summary.c_str());
      std::fflush(stdout);
    }
    ::unlink(file.c_str());
  }
  std::system(("rm -rf '" + folder + "'").c_str());
  return 0;
}
