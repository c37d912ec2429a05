// The jobs in the real window (offscreen unless a platform is named), against the fake endpoints:
//   window_bench collect [--quick | N]
//                                    collect runs of 1 000, 10 000, 100 000 names (or N), as 按钮1
//                                    starts them, against their floor (pause per name + listing)
//   window_bench load [N] [--latency MS] [--seconds S]
//                                    N lines in 编辑框1 (default 100 000), 按钮2 pressed; a 5 ms
//                                    timer records its own lateness: the interface thread's event
//                                    latency while the check runs (for at most S seconds, default
//                                    all of it)
//   window_bench journal [N]         collect runs of N names (default 10 000) in the window as the
//                                    program wires it, with the journal off and on: its cost
//   window_bench probe [N]           with N lines in 编辑框1: what an empty step and an append cost
//                                    from a worker, alone and paced by 1 ms pauses, and how long
//                                    the window's repaints take

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/qt_toolkit.h"
#include "app/window_app.h"
#include "collect_floor.h"
#include "demo/fake_endpoints.h"
#include "demo/test_server.h"
#include "pipeline/jobs.h"
#include "util/charset.h"
#include "web/web_library.h"
#include "web/web_request.h"

namespace dh {
namespace {

// Runs an event loop, as the program's own does, until `done` is true (tested every 2 ms).
void PumpUntilDone(const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(2);
  loop.exec();
}

int BoxLines(QtToolkit& toolkit, Control box) {
  const std::string text = toolkit.ReadText(box);
  int lines = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++lines;
  return lines;
}

int Collect(bool quick, std::vector<std::size_t> sizes) {
  std::printf("== collector scaling (Qt window, %s platform, zero latency) ==\n",
              qPrintable(QGuiApplication::platformName()));
  if (sizes.empty())
    sizes = quick ? std::vector<std::size_t>{1000, 10000}
                  : std::vector<std::size_t>{1000, 10000, 100000};
  FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = sizes.back() + 1000});
  if (!fakes.valid()) return 1;
  SetWebSettings({.caFile = fakes.caFile()});
  std::printf("the floor counts each 1 ms pause at its measured cost on a worker thread\n");
  ScalingTable table;
  for (std::size_t names : sizes) {
    MainWindow window;
    QtToolkit toolkit(window, false);
    SharedState state;
    JobContext context{toolkit, state, {fakes.host(), fakes.host(), fakes.host()}};
    window.show();
    QCoreApplication::processEvents();
    toolkit.WriteText(Control::Edit2, std::to_string(names));
    const double pauseBefore = PauseSeconds(toolkit, 500);
    const double listing = ListingSeconds(fakes, names);
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    // As 按钮1's handler starts it.
    toolkit.StartWorker([&] {
      CollectExpiredDomains(context);
      done.store(true);
    });
    PumpUntilDone([&] { return done.load(); });
    const double wall = Since(start);
    PumpUntilDone([&] { return toolkit.RunningWorkers() == 0; });
    const double pause = (pauseBefore + PauseSeconds(toolkit, 500)) / 2;
    table.Row(names, wall, pause, listing,
              static_cast<std::size_t>(BoxLines(toolkit, Control::Edit1)));
  }
  table.Finish();
  SetWebSettings({});
  return 0;
}

// The window, timing its own repaints.
class TimedWindow : public MainWindow {
 public:
  int paints = 0;
  double paintSeconds = 0, longest = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::UpdateRequest) return MainWindow::event(event);
    const auto start = Clock::now();
    const bool handled = MainWindow::event(event);
    const double seconds = Since(start);
    if (seconds > 20e-6) {  // a swallowed request is not a paint
      ++paints;
      paintSeconds += seconds;
      longest = std::max(longest, seconds);
    }
    return handled;
  }
};

// What the collector's calls cost from a worker with `lines` already in the box: an empty step
// (the round trip alone) and an append (round trip and the box's own work).
int Probe(std::size_t lines) {
  TimedWindow window;
  QtToolkit toolkit(window, false);
  window.show();
  std::string box;
  for (std::size_t i = 0; i < lines; ++i) box += "n" + std::to_string(i) + ".com\r\n";
  toolkit.WriteText(Control::Edit1, box);
  QCoreApplication::processEvents();
  std::atomic<bool> done{false};
  double empty = 0, append = 0, appendPaused = 0, sleepOnly = 0, emptyPaused = 0;
  toolkit.StartWorker([&] {
    constexpr int kCalls = 1000;
    auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) toolkit.RunAsOneStep([](Toolkit&) {});
    empty = Since(start) / kCalls;
    start = Clock::now();
    for (int i = 0; i < kCalls; ++i)
      toolkit.AppendText(Control::Edit1, "x" + std::to_string(i) + ".com\r\n");
    append = Since(start) / kCalls;
    start = Clock::now();
    std::vector<double> calls;
    for (int i = 0; i < kCalls; ++i) {
      const auto call = Clock::now();
      toolkit.AppendText(Control::Edit1, "y" + std::to_string(i) + ".com\r\n");
      calls.push_back(Since(call) * 1e6);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    appendPaused = Since(start) / kCalls;
    std::sort(calls.begin(), calls.end());
    std::printf("          paced append call: p50 %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n",
                calls[kCalls / 2], calls[kCalls * 9 / 10], calls[kCalls * 99 / 100], calls.back());
    start = Clock::now();
    for (int i = 0; i < kCalls; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sleepOnly = Since(start) / kCalls;
    start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      toolkit.RunAsOneStep([](Toolkit&) {});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    emptyPaused = Since(start) / kCalls;
    done.store(true);
  });
  PumpUntilDone([&] { return done.load(); });
  PumpUntilDone([&] { return toolkit.RunningWorkers() == 0; });
  std::printf(
      "%8zu lines: empty step %.1f us, append %.1f us; with a 1 ms sleep after each: sleep alone "
      "%.1f us, "
      "empty step %.1f us, append %.1f us\n",
      lines, empty * 1e6, append * 1e6, sleepOnly * 1e6, emptyPaused * 1e6, appendPaused * 1e6);
  std::printf("          %d repaints, %.2f ms each on average, longest %.2f ms\n", window.paints,
              window.paints ? window.paintSeconds / window.paints * 1e3 : 0.0,
              window.longest * 1e3);
  return 0;
}

int Load(std::size_t lines, int latencyMs, double seconds) {
  std::printf("== window under load: %zu lines in the first list, check at %d ms replies ==\n",
              lines, latencyMs);
  FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = lines + 1000,
                                           .latency = std::chrono::milliseconds(latencyMs)});
  if (!fakes.valid()) return 1;
  SetWebSettings({.caFile = fakes.caFile()});
  // The window as the program wires it.
  WindowApp app({fakes.host(), fakes.host(), fakes.host()}, {.endsProcess = false});
  MainWindow& window = app.window();
  QtToolkit& toolkit = app.toolkit();
  SharedState& state = app.state();
  window.show();
  QCoreApplication::processEvents();
  {
    const std::vector<std::string> names = fakes.ListingNames(4);
    std::string box;
    for (std::size_t i = 0; i < lines && i < names.size(); ++i) box += names[i] + "\r\n";
    const auto start = Clock::now();
    toolkit.WriteText(Control::Edit1, std::move(box));
    QCoreApplication::processEvents();
    std::printf("filling the list: %.3f s\n", Since(start));
  }

  // The probe: a 5 ms timer that notes how late each tick comes.
  constexpr int kPeriodMs = 5;
  std::vector<double> lateness;
  lateness.reserve(1 << 20);
  QElapsedTimer clock;
  qint64 due = 0;
  bool finished = false;
  const auto start = Clock::now();
  const auto stopAt =
      seconds > 0 ? start + std::chrono::duration<double>(seconds) : Clock::time_point::max();
  auto report = [&](bool cut) {
    const double wall = Since(start);
    std::vector<double> sorted = lateness;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) {
      return sorted.empty()
                 ? 0.0
                 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
    };
    const std::size_t requests = fakes.requests(Endpoint::Availability);
    std::printf("%s: %zu requests in %.2f s (%.0f/s)\n",
                cut ? "sampled while the check runs" : "whole run", requests, wall,
                requests / wall);
    std::printf(
        "event latency over %zu ticks of a %d ms timer: p50 %.2f ms  p99 %.2f ms  max %.2f ms; "
        "goal p99 < 50 ms: %s\n\n",
        sorted.size(), kPeriodMs, at(0.50), at(0.99), sorted.empty() ? 0.0 : sorted.back(),
        at(0.99) < 50 ? "met" : "MISSED");
    std::fflush(stdout);
  };

  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    lateness.push_back(std::max<qint64>(0, now - due) / 1e6);
    due = now + kPeriodMs * 1000000LL;
    if (Clock::now() >= stopAt) {
      // The handler is still on the stack below, in its wait: report and end here.
      report(true);
      std::_Exit(0);
    }
  });

  // The press: the handler runs inside the event loop, as a click's would.
  QTimer::singleShot(0, &window, [&] {
    clock.start();
    due = kPeriodMs * 1000000LL;
    probe.start(kPeriodMs);
    QMetaObject::invokeMethod(window.control(Control::Button2), "click");
    finished = true;
  });
  // The run is over once its starter has enabled the button again and its last worker has ended.
  PumpUntilDone([&] {
    return finished && window.control(Control::Button2)->isEnabled() &&
           state.RunningCheckers.load() == 0;
  });
  probe.stop();
  report(false);
  SetWebSettings({});
  return 0;
}

// The journal's cost: the same collect run with the journal off and on, as 按钮1 starts it.
int JournalCost(std::size_t names) {
  std::printf("== the journal's cost: window collect of %zu names ==\n", names);
  FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = names + 1000});
  QTemporaryDir folder;
  if (!fakes.valid() || !folder.isValid()) return 1;
  SetWebSettings({.caFile = fakes.caFile()});
  double seconds[2] = {0, 0};
  for (const bool journal : {false, true}) {
    Settings settings{fakes.host(), fakes.host(), fakes.host()};
    settings.Journal = journal;
    WindowApp app(settings, {.journalFolder = folder.path().toStdString(), .endsProcess = false});
    app.window().show();
    QCoreApplication::processEvents();
    app.toolkit().WriteText(Control::Edit2, std::to_string(names));
    const auto start = Clock::now();
    QMetaObject::invokeMethod(app.window().control(Control::Button1), "click");
    PumpUntilDone([&] { return app.toolkit().RunningWorkers() == 0; });
    seconds[journal] = Since(start);
    std::printf("journal %-3s: %.3f s, %d lines\n", journal ? "on" : "off", seconds[journal],
                BoxLines(app.toolkit(), Control::Edit1));
  }
  std::printf("on / off: %.3f\n\n", seconds[1] / seconds[0]);
  SetWebSettings({});
  return 0;
}

}  // namespace
}  // namespace dh

int main(int argc, char** argv) {
  // Kept connections live only while the web library does, as in the program.
  std::string webError;
  const auto web = dh::WebLibrary::Start(&webError);
  if (!web) return 1;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  dh::IgnoreSigpipe();
  QApplication application(argc, argv);
  dh::SetProgramCodePage(936);
  const std::string what = argc > 1 ? argv[1] : "";
  bool quick = false;
  std::size_t lines = 100000;
  int latency = 0;
  double seconds = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick")
      quick = true;
    else if (arg == "--latency" && i + 1 < argc)
      latency = std::atoi(argv[++i]);
    else if (arg == "--seconds" && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else
      lines = std::strtoul(argv[i], nullptr, 10);
  }
  std::vector<std::size_t> sizes;
  if (what == "collect" && lines != 100000) sizes.push_back(lines);
  if (what == "collect") return dh::Collect(quick, sizes);
  if (what == "probe") return dh::Probe(lines);
  if (what == "journal") return dh::JournalCost(lines == 100000 ? 10000 : lines);
  if (what == "load") return dh::Load(lines, latency, seconds);
  std::fprintf(stderr,
               "usage: window_bench collect [--quick | N] | journal [N] | load [N] [--latency MS] "
               "[--seconds S] | probe [N]\n");
  return 2;
}
