// The jobs in the real window on Qt's offscreen platform, wired and clicked as the program does,
// against the fake endpoints. Replies are held at the fakes to pin down what runs at once; a
// watchdog releases them after a generous time, so a job stuck inside another ends the test as a
// failure instead of hanging it.

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/export.h"
#include "app/main_window.h"
#include "app/qt_toolkit.h"
#include "app/window_app.h"
#include "demo/fake_endpoints.h"
#include "demo/fake_rdap.h"
#include "pipeline/captions.h"
#include "pipeline/jobs.h"
#include "util/charset.h"
#include "util/idna.h"
#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

// Handles events, as the program's own loop does, until every worker of every run has ended.
void EndWorkers(QtToolkit& toolkit) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return toolkit.RunningWorkers() == 0; }, 60000));
}

constexpr int kLimitMs = 90000;

// After kLimitMs, releases every held endpoint so whatever waits on them can end, and remembers
// that it had to. It runs on a thread of its own: a test whose interface thread is stuck cannot
// release anything itself.
class Watchdog {
 public:
  explicit Watchdog(FakeEndpoints& fakes)
      : thread_([this, &fakes] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (stopped_.wait_for(lock, std::chrono::milliseconds(kLimitMs),
                                [this] { return stop_; }))
            return;
          fired_.store(true);
          for (Endpoint endpoint : {Endpoint::Listing, Endpoint::Availability, Endpoint::Filing})
            fakes.Hold(endpoint, false);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  bool fired() const { return fired_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

std::string Box(const std::vector<std::string>& names) {
  std::string box;
  for (const std::string& name : names) box += name + "\r\n";
  return box;
}

class WindowJobs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakes_.valid());
    ASSERT_TRUE(journal_.isValid());
    SetWebSettings({.caFile = fakes_.caFile()});
    OpenWindow(journal_.path().toStdString());
  }
  // A new window in place of the fixture's, its journal in `folder`.
  void OpenWindow(const std::string& folder, bool journal = true) {
    app_.reset();
    Settings settings{fakes_.host(), fakes_.host(), fakes_.host()};
    settings.Journal = journal;
    app_ = std::make_unique<WindowApp>(settings,
                                       WindowSetup{.journalFolder = folder, .endsProcess = false});
    app_->window().show();
  }
  void TearDown() override {
    for (Endpoint endpoint : {Endpoint::Listing, Endpoint::Availability, Endpoint::Filing})
      fakes_.Hold(endpoint, false);
    app_.reset();  // waits for the workers
    SetWebSettings({});
  }

  QWidget* Widget(Control control) { return app_->window().control(control); }
  void Click(Control button) { QTest::mouseClick(Widget(button), Qt::LeftButton); }
  bool Enabled(Control control) { return Widget(control)->isEnabled(); }
  std::string Text(Control control) { return app_->toolkit().ReadText(control); }
  // Handles events, as the program's own loop does, until `done`; false after kLimitMs.
  static bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, kLimitMs); }
  // Every worker of every run has ended; the window serves their calls meanwhile.
  void WaitForWorkers() { EndWorkers(app_->toolkit()); }
  // Runs `act` from the event loop once `ready` holds, as a user acts on what the window shows:
  // between two events, so a handler that waits by handling events would run it inside.
  void When(std::function<bool()> ready, std::function<void()> act) {
    auto* timer = new QTimer(&app_->window());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, ready, act] {
      if (!ready()) return;
      timer->stop();
      act();
    });
    timer->start(2);
  }
  QColor BarAt(int x, int y = 12) {
    return static_cast<PanelWidget*>(Widget(Control::Panel1))->image().pixelColor(x, y);
  }

  std::vector<std::string> Names(std::size_t from, std::size_t count) const {
    const std::vector<std::string> all = fakes_.ListingNames(4);
    return {all.begin() + static_cast<std::ptrdiff_t>(from),
            all.begin() + static_cast<std::ptrdiff_t>(from + count)};
  }
  static std::vector<std::string> Free(const std::vector<std::string>& names) {
    std::vector<std::string> free;
    for (const std::string& name : names) {
      if (FakeEndpoints::IsAvailable(TextBefore(name, "."), TextAfterLast(name, ".")))
        free.push_back(name);
    }
    return free;
  }
  static std::string Filed(const std::vector<std::string>& names) {
    std::string lines;
    for (const std::string& name : names) {
      const std::string title = FakeEndpoints::ExpectedTitle(name);
      if (!title.empty()) lines += name + "|" + Utf8ToAnsi(title) + "\r\n";
    }
    return lines;
  }

  // A box's lines as UTF-8, as the journal keeps them.
  std::vector<std::string> Lines(Control box) { return LinesOf(AnsiToUtf8(Text(box)), "\r\n"); }
  // Each journal file of `list` ("collected", "free", "filed", "failed"), as its lines.
  std::vector<std::vector<std::string>> Journals(const char* list) {
    std::vector<std::vector<std::string>> files;
    for (const QString& name : QDir(journal_.path()).entryList({QString("*-%1.txt").arg(list)})) {
      QFile file(journal_.filePath(name));
      EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
      files.push_back(LinesOf(file.readAll().toStdString(), "\n"));
    }
    return files;
  }
  static std::vector<std::string> LinesOf(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, next; (next = text.find(end, at)) != std::string::npos;
         at = next + end.size())
      lines.push_back(text.substr(at, next - at));
    return lines;
  }
  QString ToolTip(Control control) { return Widget(control)->toolTip(); }
  QString Title(Control group) { return qobject_cast<QGroupBox*>(Widget(group))->title(); }

  QTemporaryDir journal_;
  FakeEndpoints fakes_{FakeEndpointsOptions{.listingSize = 1000}};
  std::unique_ptr<WindowApp> app_;
};

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Utf8(const std::vector<std::string>& programText) {
  std::vector<std::string> lines;
  for (const std::string& line : programText) lines.push_back(AnsiToUtf8(line));
  return lines;
}

TEST_F(WindowJobs, AFilingRunEndsWhileAnAvailabilityRunWaitsForItsHeldReplies) {
  Watchdog watchdog(fakes_);
  const std::vector<std::string> filing = Names(0, 10);
  app_->toolkit().WriteText(Control::Edit3, Box(filing));
  app_->toolkit().WriteText(Control::Edit1, Box(Names(100, 40)));
  fakes_.Hold(Endpoint::Filing, true);
  fakes_.Hold(Endpoint::Availability, true);

  const auto always = [] { return true; };
  bool released = false;
  When(always, [&] { Click(Control::Button3); });
  // Once its first lookup has come in, the filing run has read 编辑框3, which the check empties.
  When([&] { return fakes_.requests(Endpoint::Filing) >= 1; }, [&] { Click(Control::Button2); });
  // Sixteen requests held: the starter waits for a free slot, and will until they are released.
  When([&] { return fakes_.requests(Endpoint::Availability) == 16; },
       [&] {
         fakes_.Hold(Endpoint::Filing, false);
         released = true;
       });
  EXPECT_TRUE(WaitFor([&] { return released && Enabled(Control::Button3); }));
  EXPECT_FALSE(watchdog.fired()) << "the filing run ended only once the watchdog let go";
  EXPECT_EQ(fakes_.requests(Endpoint::Filing), filing.size());
  EXPECT_EQ(Text(Control::Edit4), Filed(filing));
  // The availability run is still waiting at its cap, its button disabled.
  EXPECT_EQ(fakes_.requests(Endpoint::Availability), 16u);
  EXPECT_FALSE(Enabled(Control::Button2));

  fakes_.Hold(Endpoint::Availability, false);
  WaitForWorkers();
  EXPECT_TRUE(Enabled(Control::Button2));
  EXPECT_EQ(fakes_.requests(Endpoint::Availability), 40u);
  EXPECT_EQ(app_->state().RunningCheckers.load(), 0);
}

TEST_F(WindowJobs, AFilingRunEndsWhileASaveDialogIsHeldOpen) {
  Watchdog watchdog(fakes_);
  const std::vector<std::string> filing = Names(0, 10);
  app_->toolkit().WriteText(Control::Edit3, Box(filing));
  fakes_.Hold(Endpoint::Filing, true);

  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("filed.txt");
  bool shown = false;
  bool closed = false;
  bool endedInside = false;
  app_->SetExportDialogs({
      .chooseFile =
          [&](QWidget* parent, const QString&) {
            // A real modal dialog, its own event loop turning until the filing run has ended.
            QDialog dialog(parent);
            QTimer look;
            QObject::connect(&look, &QTimer::timeout, &dialog, [&] {
              if (Enabled(Control::Button3) || watchdog.fired()) dialog.accept();
            });
            QTimer::singleShot(0, &dialog, [&] {
              shown = dialog.isVisible();
              fakes_.Hold(Endpoint::Filing, false);
              look.start(5);
            });
            dialog.exec();
            endedInside = Enabled(Control::Button3) && !watchdog.fired();
            closed = true;
            return SaveChoice{path, {}};
          },
      .showFailure = [](QWidget*, const QString& reason) { ADD_FAILURE() << reason.toStdString(); },
  });
  When([] { return true; }, [&] { Click(Control::Button3); });
  When([&] { return fakes_.requests(Endpoint::Filing) >= 1; }, [&] { Click(Control::Button5); });
  ASSERT_TRUE(WaitFor([&] { return closed; }));

  EXPECT_TRUE(shown);
  EXPECT_TRUE(endedInside) << "the filing run ended only once the watchdog let go";
  EXPECT_EQ(fakes_.requests(Endpoint::Filing), filing.size());
  // What 编辑框4 held when the dialog closed is saved.
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll().toStdString(),
            ExportBytes(Filed(filing), ExportKind::NamesAndTitles, false));
}

TEST_F(WindowJobs, ADoubleClickStartsOneRun) {
  struct Row {
    const char* what;
    Control button;
    Endpoint endpoint;
    bool doubleClick;  // else two single clicks in one go
  };
  const Row rows[] = {
      {"采集, double click", Control::Button1, Endpoint::Listing, true},
      {"采集, two clicks", Control::Button1, Endpoint::Listing, false},
      {"查询未注册, double click", Control::Button2, Endpoint::Availability, true},
      {"查询未注册, two clicks", Control::Button2, Endpoint::Availability, false},
      {"查询备案, double click", Control::Button3, Endpoint::Filing, true},
      {"查询备案, two clicks", Control::Button3, Endpoint::Filing, false},
  };
  const std::vector<std::string> names = Names(0, 3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Watchdog watchdog(fakes_);
    app_->toolkit().WriteText(Control::Edit1, Box(names));
    app_->toolkit().WriteText(Control::Edit3, Box(names));
    app_->toolkit().WriteText(Control::Edit4, "");
    // One listing page is enough for the collector's count.
    app_->toolkit().WriteText(Control::Edit2, std::to_string(names.size()));
    fakes_.ResetCounters();
    if (row.doubleClick) {
      // Through the window, as the platform delivers one: press, release, press, release, the
      // second press also reported as a double click.
      QWidget* button = Widget(row.button);
      QTest::mouseDClick(app_->window().windowHandle(), Qt::LeftButton, {},
                         button->mapTo(&app_->window(), button->rect().center()));
    } else {
      Click(row.button);
      Click(row.button);
    }
    WaitForWorkers();
    EXPECT_FALSE(watchdog.fired());
    EXPECT_EQ(fakes_.requests(row.endpoint), row.endpoint == Endpoint::Listing ? 1 : names.size());
    EXPECT_TRUE(Enabled(row.button));
  }
  EXPECT_EQ(Text(Control::Edit4), Filed(names));  // the last row's run, once
}

// While each check runs, only its own button is disabled and the bar shows its colour; the input
// is taken at the click and the caption changes only with the first find. At its end the button
// is enabled again and the caption shows the run's count.
TEST_F(WindowJobs, ButtonsCaptionsAndBarOfBothChecks) {
  const std::vector<std::string> names = Names(0, 20);
  const std::string free = Box(Free(names));
  const std::string filed = Filed(names);
  ASSERT_FALSE(free.empty());
  ASSERT_FALSE(filed.empty());
  struct Row {
    const char* what;
    Control button;
    Endpoint endpoint;
    std::size_t heldRequests;  // in flight once the run is under way
    Control output;
    std::string outputBefore, outputAfter;
    Control group;
    std::string captionAfter;
    QColor colour;
  };
  const Row rows[] = {
      {"查询未注册", Control::Button2, Endpoint::Availability, 16, Control::Edit3, "old.com\r\n",
       free, Control::Group2,
       captions::CountCaption(captions::kUnregistered,
                              static_cast<long long>(SplitText(free, "\r\n").size())),
       QColor(0, 255, 0)},
      {"查询备案", Control::Button3, Endpoint::Filing, 1, Control::Edit4, "kept|x\r\n",
       "kept|x\r\n" + filed, Control::Group3,
       captions::CountCaption(captions::kFiled,
                              static_cast<long long>(SplitText(filed, "\r\n").size())),
       QColor(255, 0, 0)},
  };
  const Control buttons[] = {Control::Button1, Control::Button2, Control::Button3};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Watchdog watchdog(fakes_);
    app_->toolkit().WriteText(Control::Edit1, Box(names));
    app_->toolkit().WriteText(Control::Edit3, Box(names));
    app_->toolkit().WriteText(row.output, row.outputBefore);
    const std::string captionBefore = Text(row.group);
    fakes_.ResetCounters();
    fakes_.Hold(row.endpoint, true);

    Click(row.button);
    ASSERT_TRUE(WaitFor([&] { return fakes_.requests(row.endpoint) == row.heldRequests; }));
    for (Control button : buttons) EXPECT_EQ(Enabled(button), button != row.button);
    EXPECT_EQ(BarAt(30), row.colour);
    EXPECT_EQ(Text(row.group), captionBefore);
    // The availability check empties its list at the start; the filing check adds to its own.
    EXPECT_EQ(Text(row.output), row.button == Control::Button2 ? "" : row.outputBefore);

    fakes_.Hold(row.endpoint, false);
    WaitForWorkers();
    EXPECT_FALSE(watchdog.fired());
    for (Control button : buttons) EXPECT_TRUE(Enabled(button));
    EXPECT_EQ(Text(row.group), row.captionAfter);
    EXPECT_EQ(BarAt(730), row.colour);  // n of n
    if (row.button == Control::Button2) {
      // Hits come in the order their workers end.
      std::vector<std::string> hits = SplitText(Text(row.output), "\r\n");
      std::vector<std::string> expected = SplitText(row.outputAfter, "\r\n");
      std::sort(hits.begin(), hits.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(hits, expected);
    } else {
      EXPECT_EQ(Text(row.output), row.outputAfter);
    }
  }
}

TEST_F(WindowJobs, AFilingRunKeepsTheWindowHandlingEventsWithItsButtonDisabled) {
  fakes_.SetLatency(Endpoint::Filing, std::chrono::milliseconds(40));
  app_->toolkit().WriteText(Control::Edit3, Box(Names(0, 20)));

  // A timer stands in for the user: its ticks run only while the message loop turns.
  int ticks = 0;
  bool buttonAlwaysDisabled = true;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (fakes_.requests(Endpoint::Filing) == 20) return;  // the run may be over
    ++ticks;
    buttonAlwaysDisabled = buttonAlwaysDisabled && !Enabled(Control::Button3);
  });
  timer.start(10);
  Click(Control::Button3);
  EXPECT_TRUE(WaitFor([&] { return Enabled(Control::Button3); }));
  timer.stop();

  // Twenty lookups of 40 ms each: a run that blocked the loop would see no tick at all.
  EXPECT_GE(ticks, 5);
  EXPECT_TRUE(buttonAlwaysDisabled);
  EXPECT_EQ(fakes_.requests(Endpoint::Filing), 20u);
}

QString Q(const std::string& programText) {
  return QString::fromStdString(AnsiToUtf8(programText));
}

void ClickButton(MainWindow& window, Control button) {
  qobject_cast<QPushButton*>(window.control(button))->click();
}

TEST(WindowJobFailures, ACheckWithoutItsHostSaysSoAndTheButtonStaysUsable) {
  FakeEndpoints fakes;
  ASSERT_TRUE(fakes.valid());
  SetWebSettings({.caFile = fakes.caFile()});
  Settings settings;
  settings.ExpiredListHost = fakes.host();
  // Unset, a check without the reseller's host would ask RDAP.
  settings.AvailabilityFrom = AvailabilitySource::Reseller;
  WindowApp app(settings, {.settingsFile = "/home/me/.config/domain-hunter/domain-hunter.ini",
                           .endsProcess = false});
  app.window().show();
  app.toolkit().WriteText(Control::Edit1, "a.com\r\n");
  app.toolkit().WriteText(Control::Edit3, "b.com\r\n");

  ClickButton(app.window(), Control::Button2);
  ClickButton(app.window(), Control::Button3);
  EndWorkers(app.toolkit());

  EXPECT_TRUE(app.window().control(Control::Button2)->isEnabled());
  EXPECT_TRUE(app.window().control(Control::Button3)->isEnabled());
  EXPECT_EQ(app.toolkit().ReadText(Control::Edit1), "a.com\r\n");
  EXPECT_EQ(app.toolkit().ReadText(Control::Edit3), "b.com\r\n");
  EXPECT_EQ(fakes.requests(Endpoint::Availability) + fakes.requests(Endpoint::Filing), 0u);
  // The panel holds the news: something is drawn at its left, where the bar's counts never are.
  const QImage& image = static_cast<PanelWidget*>(app.window().control(Control::Panel1))->image();
  const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
  bool drawnAtTheLeft = false;
  for (int x = 0; x < 100 && !drawnAtTheLeft; ++x)
    for (int y = 0; y < image.height() && !drawnAtTheLeft; ++y)
      drawnAtTheLeft = image.pixel(x, y) != background;
  EXPECT_TRUE(drawnAtTheLeft);
  // Each button names its job, then what the job asks or where to set what it lacks.
  const auto address = [&](Control button) {
    return app.window().control(button)->toolTip().section('\n', 1);
  };
  EXPECT_EQ(address(Control::Button1).toStdString(),
            "https://" + fakes.host() + "/ajax/yuming/guoqi.ashx");
  EXPECT_TRUE(app.window()
                  .control(Control::Button2)
                  ->toolTip()
                  .contains("/home/me/.config/domain-hunter/domain-hunter.ini"));
  EXPECT_TRUE(address(Control::Button3).startsWith(Q(captions::kNoFilingHost)));
  SetWebSettings({});
}

TEST(WindowJobFailures, WithoutAnAvailabilityHostTheCheckAsksRdap) {
  FakeRdap rdap;
  ASSERT_TRUE(rdap.valid());
  SetWebSettings({.caFile = rdap.caFile()});
  Settings settings;
  settings.RdapBootstrap = rdap.bootstrapUrl();
  WindowApp app(settings, {.endsProcess = false});
  app.window().show();
  std::vector<std::string> names = {"\xC0\xFD\xD7\xD3.\xD6\xD0\xB9\xFA"};  // 例子.中国
  std::string expected;
  for (int i = 0; names.size() < 7; ++i) names.push_back("w" + std::to_string(i) + ".com");
  for (const std::string& name : names) {
    if (FakeRdap::IsFree(ToAsciiName(AnsiToUtf8(name)).name)) expected += name + "\r\n";
  }
  std::string box;
  for (const std::string& name : names) box += name + "\r\n";
  app.toolkit().WriteText(Control::Edit1, box);

  ClickButton(app.window(), Control::Button2);
  EndWorkers(app.toolkit());

  std::string listed = app.toolkit().ReadText(Control::Edit3);
  // Sixteen workers answer in any order: the free names as a set.
  auto lines = [](const std::string& text) {
    std::vector<std::string> each = SplitText(text, "\r\n");
    std::erase(each, "");
    std::sort(each.begin(), each.end());
    return each;
  };
  EXPECT_EQ(lines(listed), lines(expected));
  EXPECT_EQ(rdap.requests("xn--fsqu00a.xn--fiqs8s"), 1u);
  EXPECT_EQ(rdap.requests("w0.com"), 1u);
  EXPECT_TRUE(app.window().control(Control::Button2)->toolTip().contains("RDAP"));
  EXPECT_TRUE(app.window().control(Control::Button2)->toolTip().contains(Q(rdap.bootstrapUrl())));
  SetWebSettings({});
}

TEST(WindowJobFailures, ARunWithFailuresShowsTheirCountInItsCaptionAndACleanRunDoesNot) {
  FakeEndpoints fakes;
  ASSERT_TRUE(fakes.valid());
  SetWebSettings({.caFile = fakes.caFile()});
  Settings settings;
  settings.ExpiredListHost = settings.AvailabilityCheckHost = settings.FilingSearchHost =
      fakes.host();
  WindowApp app(settings, {.endsProcess = false});
  app.window().show();
  auto* group = qobject_cast<QGroupBox*>(app.window().control(Control::Group2));

  for (const char* name : {"a.com", "b.com", "c.com"})
    fakes.SetAvailabilityReply(name, "{\"status\":\"available\"}");
  app.toolkit().WriteText(Control::Edit1, "a.com\r\nb.com\r\nc.com\r\n");
  ClickButton(app.window(), Control::Button2);
  EndWorkers(app.toolkit());
  EXPECT_EQ(group->title(), Q(captions::CountCaption(captions::kUnregistered, 3)));
  EXPECT_EQ(group->toolTip(), "");

  fakes.SetStatus(Endpoint::Availability, "b.com", 429);
  ClickButton(app.window(), Control::Button2);
  EndWorkers(app.toolkit());
  EXPECT_EQ(group->title(), Q(captions::CountCaption(captions::kUnregistered, 2, 1)));
  EXPECT_EQ(group->toolTip(), QString::fromUtf8("HTTP 429 1 个 (" + fakes.host() + ")"));
  SetWebSettings({});
}

// Each run leaves a journal file per list that holds exactly the lines the job added to the box,
// and each check's failed names; what the user typed is not in it. Each group box's tooltip names
// its last run's file after the failures it shows.
TEST_F(WindowJobs, EachRunJournalsExactlyTheLinesItAdded) {
  app_->toolkit().WriteText(Control::Edit2, "150");
  Click(Control::Button1);
  WaitForWorkers();
  const std::vector<std::string> collected = Lines(Control::Edit1);
  ASSERT_EQ(collected.size(), 150u);
  fakes_.SetStatus(Endpoint::Availability, collected[0], 404);
  Click(Control::Button2);
  WaitForWorkers();
  const std::vector<std::string> free = Lines(Control::Edit3);
  ASSERT_GE(free.size(), 2u);
  fakes_.SetStatus(Endpoint::Filing, free[0], 404);
  QPlainTextEdit* filed = qobject_cast<QPlainTextEdit*>(Widget(Control::Edit4));
  QTest::keyClicks(filed, "typed.com|t");
  QTest::keyClick(filed, Qt::Key_Return);
  Click(Control::Button3);
  WaitForWorkers();
  std::vector<std::string> filedLines = Lines(Control::Edit4);
  ASSERT_EQ(filedLines.front(), "typed.com|t");
  filedLines.erase(filedLines.begin());
  ASSERT_FALSE(filedLines.empty());

  struct Row {
    const char* list;
    Control group;
    std::vector<std::vector<std::string>> files;
  };
  const Row rows[] = {
      {"collected", Control::Group1, {collected}},
      {"free", Control::Group2, {free}},
      {"filed", Control::Group3, {filedLines}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.list);
    EXPECT_EQ(Journals(row.list), row.files);
    const QStringList files = QDir(journal_.path()).entryList({QString("*-%1.txt").arg(row.list)});
    ASSERT_EQ(files.size(), 1);
    // After the failures' reasons, where the run's lines went.
    const QString toolTip = ToolTip(row.group);
    const QString file = journal_.filePath(files[0]);
    EXPECT_TRUE(toolTip == file || toolTip.contains("\n" + file)) << toolTip.toStdString();
    EXPECT_EQ(toolTip.startsWith("HTTP 404 1 "), row.group != Control::Group1)
        << toolTip.toStdString();
  }
  // One list of failed names per check's run.
  std::vector<std::vector<std::string>> failed = Journals("failed");
  std::sort(failed.begin(), failed.end());
  std::vector<std::vector<std::string>> expected = {{collected[0]}, {free[0]}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(failed, expected);
}

TEST_F(WindowJobs, TwoOverlappingAvailabilityRunsKeepTheirJournalsApart) {
  Watchdog watchdog(fakes_);
  const std::vector<std::string> first = Names(0, 12);
  const std::vector<std::string> second = Names(12, 12);
  ASSERT_FALSE(Free(first).empty());
  ASSERT_FALSE(Free(second).empty());
  fakes_.Hold(Endpoint::Availability, true);
  app_->toolkit().WriteText(Control::Edit1, Box(first));
  Click(Control::Button2);
  // Every worker of the first run is started and waits for its reply.
  ASSERT_TRUE(WaitFor([&] {
    return fakes_.requests(Endpoint::Availability) == first.size() && Enabled(Control::Button2);
  }));
  app_->toolkit().WriteText(Control::Edit1, Box(second));
  Click(Control::Button2);
  ASSERT_TRUE(WaitFor(
      [&] { return fakes_.requests(Endpoint::Availability) == first.size() + second.size(); }));
  fakes_.Hold(Endpoint::Availability, false);
  WaitForWorkers();
  EXPECT_FALSE(watchdog.fired());

  // The box keeps the late hits of the first run beside the second's; each file only its own.
  std::vector<std::string> both = Free(first);
  for (const std::string& name : Free(second)) both.push_back(name);
  EXPECT_EQ(Sorted(Lines(Control::Edit3)), Sorted(Utf8(both)));
  std::vector<std::vector<std::string>> files;
  for (const std::vector<std::string>& file : Journals("free")) files.push_back(Sorted(file));
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> expected = {Sorted(Utf8(Free(first))),
                                                    Sorted(Utf8(Free(second)))};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
}

// A journal that cannot be written leaves the run whole and says so in the caption, the reason
// in the tooltip; with the journal off nothing is written and nothing is said.
TEST_F(WindowJobs, AJournalThatCannotBeWrittenIsToldAndTheRunGoesOn) {
  const std::vector<std::string> names = Names(0, 20);
  const std::string blocker = journal_.filePath("blocker").toStdString();
  ASSERT_TRUE(QFile(QString::fromStdString(blocker)).open(QIODevice::WriteOnly));
  const std::string unwritable = blocker + "/journal";  // under a file: never a folder
  const std::string off = journal_.filePath("off").toStdString();
  struct Row {
    const char* what;
    std::string folder;
    bool journal;
  };
  const Row rows[] = {{"unwritable", unwritable, true}, {"journal = false", off, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OpenWindow(row.folder, row.journal);
    app_->toolkit().WriteText(Control::Edit2, "30");
    Click(Control::Button1);
    WaitForWorkers();
    EXPECT_EQ(Lines(Control::Edit1).size(), 30u);
    app_->toolkit().WriteText(Control::Edit1, Box(names));
    Click(Control::Button2);
    WaitForWorkers();
    // Sixteen workers answer in any order.
    EXPECT_EQ(Sorted(SplitText(Text(Control::Edit3), "\r\n")),
              Sorted(SplitText(Box(Free(names)), "\r\n")));
    app_->toolkit().WriteText(Control::Edit3, Box(names));
    Click(Control::Button3);
    WaitForWorkers();
    EXPECT_EQ(Text(Control::Edit4), Filed(names));

    const std::string note = row.journal ? " \u672a\u8bb0\u5f55" : "";  // 未记录
    const auto count = [](const std::string& box) {
      return static_cast<long long>(SplitText(box, "\r\n").size());
    };
    const struct {
      Control group;
      std::string caption;
    } groups[] = {
        {Control::Group1, captions::CountCaption(captions::kCollected, 30)},
        {Control::Group2, captions::CountCaption(captions::kUnregistered, count(Box(Free(names))))},
        {Control::Group3, captions::CountCaption(captions::kFiled, count(Filed(names)))},
    };
    for (const auto& group : groups) {
      EXPECT_EQ(Title(group.group).toStdString(), AnsiToUtf8(group.caption) + note);
      EXPECT_EQ(ToolTip(group.group).contains("Not a directory"), row.journal)
          << ToolTip(group.group).toStdString();
    }
  }
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(off)));
}

// Esc stops every running job: each ends within the grace its requests in flight get, with its
// button back and the bar saying so; what the lists showed stays, in the journal too. While a job
// runs, its button's tooltip says how to stop it.
TEST_F(WindowJobs, EscStopsEachJob) {
  const std::vector<std::string> names = Names(0, 300);
  struct Row {
    const char* what;
    Control button;
    Endpoint endpoint;
    Control box;
    const char* list;
  };
  const Row rows[] = {
      {"采集", Control::Button1, Endpoint::Listing, Control::Edit1, "collected"},
      {"查询未注册", Control::Button2, Endpoint::Availability, Control::Edit3, "free"},
      {"查询备案", Control::Button3, Endpoint::Filing, Control::Edit4, "filed"},
  };
  const QString hint = QString::fromUtf8("Esc 停止");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OpenWindow(journal_.filePath(row.list).toStdString());
    Watchdog watchdog(fakes_);
    app_->toolkit().WriteText(Control::Edit2, "100000");
    // Each job's input, and an empty box for its output.
    app_->toolkit().WriteText(Control::Edit1, row.button == Control::Button2 ? Box(names) : "");
    app_->toolkit().WriteText(Control::Edit3, row.button == Control::Button3 ? Box(names) : "");
    fakes_.SetLatency(row.endpoint, std::chrono::milliseconds(200));
    EXPECT_FALSE(ToolTip(row.button).contains(hint));
    Click(row.button);
    ASSERT_TRUE(WaitFor([&] { return Lines(row.box).size() >= 2; }));
    EXPECT_TRUE(ToolTip(row.button).contains(hint));
    const std::vector<std::string> shown = Lines(row.box);

    const auto pressed = std::chrono::steady_clock::now();
    QTest::keyClick(&app_->window(), Qt::Key_Escape);
    // The program's own loop, which serves the workers' steps as they come (qWaitFor sleeps
    // between its turns, and would stretch a run that still has steps to take).
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
      if (app_->toolkit().RunningWorkers() == 0) loop.quit();
    });
    look.start(1);
    QTimer::singleShot(kLimitMs, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(app_->toolkit().RunningWorkers(), 0);
    const auto took = std::chrono::steady_clock::now() - pressed;
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_FALSE(watchdog.fired());
    fakes_.SetLatency(row.endpoint, std::chrono::milliseconds(0));
    for (Control button : {Control::Button1, Control::Button2, Control::Button3})
      EXPECT_TRUE(Enabled(button));
    EXPECT_FALSE(ToolTip(row.button).contains(hint));
    // Replies in flight at the press may still add their lines; none that was shown goes.
    const std::vector<std::string> kept = Lines(row.box);
    ASSERT_GE(kept.size(), shown.size());
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), kept.begin()));
    const QDir folder(journal_.filePath(row.list));
    const QStringList files = folder.entryList({QString("*-%1.txt").arg(row.list)});
    ASSERT_EQ(files.size(), 1);
    QFile file(folder.filePath(files[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(LinesOf(file.readAll().toStdString(), "\n"), kept);
    // The bar says it stopped, in black at its left, where its own counts never are: darker than
    // any of the bar's colours.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          for (int x = 6; x < 40; ++x)
            for (int y = 6; y < 18; ++y)
              if (qGray(BarAt(x, y).rgb()) < 50) return true;
          return false;
        },
        2000))
        << static_cast<PanelWidget*>(Widget(Control::Panel1))->image().save("/tmp/bar.png");
  }
}

}  // namespace
}  // namespace dh
