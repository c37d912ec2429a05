// The jobs in the real window on Qt's offscreen platform: the window keeps handling events
// while they run.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include <QGroupBox>

#include "app/main_window.h"
#include "app/qt_toolkit.h"
#include "app/window_app.h"
#include "demo/fake_endpoints.h"
#include "pipeline/captions.h"
#include "pipeline/jobs.h"
#include "util/charset.h"
#include "web/web_request.h"

namespace dh {
namespace {

TEST(WindowJobs, AFilingRunKeepsTheWindowHandlingEventsWithItsButtonDisabled) {
  FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = 100});
  ASSERT_TRUE(fakes.valid());
  fakes.SetLatency(Endpoint::Filing, std::chrono::milliseconds(40));
  SetWebSettings({.caFile = fakes.caFile()});

  MainWindow window;
  QtToolkit toolkit(window);
  toolkit.SetEndsProcess(false);
  window.show();
  SharedState state;
  JobContext context{toolkit, state, {fakes.host(), fakes.host(), fakes.host()}};

  const std::vector<std::string> names = fakes.ListingNames(4);
  ASSERT_GE(names.size(), 20u);
  std::string box;
  for (std::size_t i = 0; i < 20; ++i) box += names[i] + "\r\n";
  toolkit.WriteText(Control::Edit3, box);

  // A timer stands in for the user: its ticks run only while the message loop turns.
  int ticks = 0;
  bool buttonAlwaysDisabled = true;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (fakes.requests(Endpoint::Filing) == 20) return;  // the run may be over
    ++ticks;
    buttonAlwaysDisabled = buttonAlwaysDisabled && !window.control(Control::Button3)->isEnabled();
  });
  timer.start(10);
  StartFilingCheck(context);  // as the button runs it
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return window.control(Control::Button3)->isEnabled(); }, 120000));
  timer.stop();

  // Twenty lookups of 40 ms each: a run that blocked the loop would see no tick at all.
  EXPECT_GE(ticks, 5);
  EXPECT_TRUE(buttonAlwaysDisabled);
  EXPECT_TRUE(window.control(Control::Button3)->isEnabled());
  EXPECT_EQ(fakes.requests(Endpoint::Filing), 20u);
  SetWebSettings({});
}

QString Q(const std::string& programText) {
  return QString::fromStdString(AnsiToUtf8(programText));
}

void Click(MainWindow& window, Control button) {
  qobject_cast<QPushButton*>(window.control(button))->click();
}

TEST(WindowJobs, ACheckWithoutItsHostSaysSoAndTheButtonStaysUsable) {
  FakeEndpoints fakes;
  ASSERT_TRUE(fakes.valid());
  SetWebSettings({.caFile = fakes.caFile()});
  Settings settings;
  settings.ExpiredListHost = fakes.host();
  WindowApp app(settings, "/home/me/.config/domain-hunter/domain-hunter.ini");
  app.toolkit().SetEndsProcess(false);
  app.window().show();
  app.toolkit().WriteText(Control::Edit1, "a.com\r\n");
  app.toolkit().WriteText(Control::Edit3, "b.com\r\n");

  Click(app.window(), Control::Button2);
  Click(app.window(), Control::Button3);
  app.toolkit().WaitForWorkers();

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
  // Each button names what its job asks, or where to set what it lacks.
  EXPECT_EQ(app.window().control(Control::Button1)->toolTip().toStdString(),
            "https://" + fakes.host() + "/ajax/yuming/guoqi.ashx");
  EXPECT_TRUE(app.window()
                  .control(Control::Button2)
                  ->toolTip()
                  .contains("/home/me/.config/domain-hunter/domain-hunter.ini"));
  EXPECT_TRUE(
      app.window().control(Control::Button3)->toolTip().startsWith(Q(captions::kNoFilingHost)));
  SetWebSettings({});
}

TEST(WindowJobs, ARunWithFailuresShowsTheirCountInItsCaptionAndACleanRunDoesNot) {
  FakeEndpoints fakes;
  ASSERT_TRUE(fakes.valid());
  SetWebSettings({.caFile = fakes.caFile()});
  Settings settings;
  settings.ExpiredListHost = settings.AvailabilityCheckHost = settings.FilingSearchHost =
      fakes.host();
  WindowApp app(settings);
  app.toolkit().SetEndsProcess(false);
  app.window().show();
  auto* group = qobject_cast<QGroupBox*>(app.window().control(Control::Group2));

  for (const char* name : {"a.com", "b.com", "c.com"})
    fakes.SetAvailabilityReply(name, "{\"status\":\"available\"}");
  app.toolkit().WriteText(Control::Edit1, "a.com\r\nb.com\r\nc.com\r\n");
  Click(app.window(), Control::Button2);
  app.toolkit().WaitForWorkers();
  EXPECT_EQ(group->title(), Q(captions::CountCaption(captions::kUnregistered, 3)));
  EXPECT_EQ(group->toolTip(), "");

  fakes.SetStatus(Endpoint::Availability, "b.com", 429);
  Click(app.window(), Control::Button2);
  app.toolkit().WaitForWorkers();
  EXPECT_EQ(group->title(), Q(captions::CountCaption(captions::kUnregistered, 2, 1)));
  EXPECT_EQ(group->toolTip().toStdString(), "1 HTTP 429 from " + fakes.host());
  SetWebSettings({});
}

}  // namespace
}  // namespace dh
