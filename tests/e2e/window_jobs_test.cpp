// The jobs in the real window on Qt's offscreen platform: the window keeps handling events
// while they run.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/qt_toolkit.h"
#include "demo/fake_endpoints.h"
#include "pipeline/jobs.h"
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

}  // namespace
}  // namespace dh
