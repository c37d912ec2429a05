// The three jobs end to end: the in-memory toolkit in place of the window, the fake endpoints on
// loopback in place of the sites.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/fake_endpoints.h"
#include "pipeline/captions.h"
#include "pipeline/jobs.h"
#include "shell/memory_toolkit.h"
#include "util/charset.h"
#include "util/date_time.h"
#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

std::vector<std::string> Lines(const std::string& box) {
  return SplitText(box, "\r\n");
}

std::string Box(const std::vector<std::string>& names) {
  std::string box;
  for (const std::string& name : names) box += name + "\r\n";
  return box;
}

// A collector run of `count` names against fakes that `arrange` sets up: the names it collected
// and why it ended short ("" when it did not).
struct Collected {
  std::size_t names = 0;
  std::string endedShort;
};
Collected CollectFrom(const std::function<void(FakeEndpoints&)>& arrange, const char* count) {
  FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = 1000});
  SetWebSettings({.caFile = fakes.caFile()});
  arrange(fakes);
  MemoryToolkit toolkit;
  SharedState state;
  toolkit.WriteText(Control::Edit2, count);
  JobContext context{toolkit, state, {fakes.host(), fakes.host(), fakes.host()}};
  CollectExpiredDomains(context);
  return {Lines(toolkit.ReadText(Control::Edit1)).size(), context.collectorRun.load()->endedShort};
}

std::string LastPanelText(MemoryToolkit& toolkit) {
  std::string text;
  for (const DrawOp& op : toolkit.PanelDrawing()) {
    if (op.kind == DrawOp::Kind::Text) text = op.text;
  }
  return text;
}

class Jobs : public ::testing::Test {
 protected:
  explicit Jobs(std::size_t listingSize = 5000)
      : fakes_(FakeEndpointsOptions{.listingSize = listingSize}) {}

  void SetUp() override {
    ASSERT_TRUE(fakes_.valid());
    SetWebSettings({.caFile = fakes_.caFile()});
  }
  void TearDown() override {
    toolkit_.WaitForWorkers();
    SetWebSettings({});
  }

  Settings Hosts() const { return {fakes_.host(), fakes_.host(), fakes_.host()}; }

  // Names of the fake listing, the first `count` of length 4.
  std::vector<std::string> Names(std::size_t count) const {
    std::vector<std::string> names = fakes_.ListingNames(4);
    names.resize(std::min(count, names.size()));
    return names;
  }

  std::vector<std::string> Free(const std::vector<std::string>& names) const {
    std::vector<std::string> free;
    for (const std::string& name : names) {
      if (FakeEndpoints::IsAvailable(TextBefore(name, "."), TextAfterLast(name, ".")))
        free.push_back(name);
    }
    return free;
  }

  FakeEndpoints fakes_;
  MemoryToolkit toolkit_;
  SharedState state_;
  JobContext context_{toolkit_, state_, Hosts()};
};

// --- Availability ---

TEST_F(Jobs, AvailabilityListsTheFreeNamesWithNeverMoreThanSixteenInFlight) {
  const std::vector<std::string> names = Names(40);
  fakes_.SetLatency(Endpoint::Availability, std::chrono::milliseconds(200));
  toolkit_.WriteText(Control::Edit1, Box(names));

  CheckAvailability(context_);
  // The bar shows n of n once the last worker has been started, before it ends.
  EXPECT_EQ(LastPanelText(toolkit_), "40 / 40  100%");
  EXPECT_FALSE(toolkit_.IsDisabled(Control::Button2));
  toolkit_.WaitForWorkers();

  EXPECT_LE(fakes_.maxInFlight(), 16u);
  EXPECT_EQ(fakes_.requests(Endpoint::Availability), 40u);
  std::vector<std::string> hits = Lines(toolkit_.ReadText(Control::Edit3));
  std::vector<std::string> expected = Free(names);
  std::sort(hits.begin(), hits.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hits, expected);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(
      toolkit_.ReadText(Control::Group2),
      captions::CountCaption(captions::kUnregistered, static_cast<long long>(expected.size())));
  EXPECT_EQ(state_.RunningCheckers.load(), 0);
}

TEST_F(Jobs, AvailabilityCutsLabelAndSuffixAndJudgesOnlyTheExactWord) {
  struct Row {
    std::string name, key, reply;
    bool hit;
  };
  const std::vector<Row> rows = {
      {"x.y.z", "x.y.z", "available", true},        // the suffix is all after the first dot
      {"nodot", ".", "available", true},            // both empty
      {"a1.com", "a1.com", "unavailable", false},   // the end of a longer word is not the word
      {"a5.com", "a5.com", "\"available\"", true},  // after anything but a letter it is
      {"a6.com", "a6.com", "x-unavailable-1available", true},
      {"a2.com", "a2.com", "Available", false},  // a capital first letter does not
      {"a3.com", "a3.com", "", false},           // an empty reply is no hit
  };
  std::vector<std::string> names;
  for (const Row& row : rows) {
    fakes_.SetAvailabilityReply(row.key, row.reply);
    names.push_back(row.name);
  }
  fakes_.SetFault(Endpoint::Availability, "a4.com", Fault::Drop);  // a failed request
  names.push_back("a4.com");
  toolkit_.WriteText(Control::Edit1, Box(names));

  CheckAvailability(context_);
  toolkit_.WaitForWorkers();

  std::set<std::string> hits;
  for (const std::string& hit : Lines(toolkit_.ReadText(Control::Edit3))) hits.insert(hit);
  for (const Row& row : rows) EXPECT_EQ(hits.count(row.name), row.hit ? 1u : 0u) << row.name;
  EXPECT_EQ(hits.count("a4.com"), 0u);
  EXPECT_EQ(context_.availabilityRun.load()->failures.Total(), 1);

  std::set<std::string> targets;
  for (const ReceivedRequest& request : fakes_.received(Endpoint::Availability))
    targets.insert(request.target);
  EXPECT_EQ(targets.count("/shop/domain-search.php?domain_names%5B%5D=x&tlds%5B%5D=y.z"
                          "&action=multiple-check-availability&idn_language="),
            1u);
  EXPECT_EQ(targets.count("/shop/domain-search.php?domain_names%5B%5D=&tlds%5B%5D="
                          "&action=multiple-check-availability&idn_language="),
            1u);
}

// A run without names still starts its caption and tooltip afresh: an earlier run's failures are
// not this one's.
TEST_F(Jobs, ACheckOnAnEmptyBoxStartsNothingAndWritesItsCaptionAfresh) {
  struct Row {
    const char* what;
    void (*check)(JobContext&);
    Control input, group, button;
    Endpoint endpoint;
    const char* prefix;
  };
  const Row rows[] = {
      {"availability", CheckAvailability, Control::Edit1, Control::Group2, Control::Button2,
       Endpoint::Availability, captions::kUnregistered},
      {"filing", CheckFiling, Control::Edit3, Control::Group3, Control::Button3, Endpoint::Filing,
       captions::kFiled},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    toolkit_.WriteText(row.input, "");
    toolkit_.WriteText(row.group, captions::CountCaption(row.prefix, 0, 3));
    toolkit_.SetToolTip(row.group, "3 timed out");
    row.check(context_);
    EXPECT_EQ(fakes_.requests(row.endpoint), 0u);
    EXPECT_EQ(toolkit_.ReadText(row.group), captions::CountCaption(row.prefix, 0));
    EXPECT_EQ(toolkit_.ToolTip(row.group), "");
    EXPECT_FALSE(toolkit_.IsDisabled(row.button));
  }
}

TEST_F(Jobs, ASecondAvailabilityRunEmptiesTheBoxAndCountsLateHitsOfTheFirst) {
  const std::vector<std::string> first = Free(Names(200));
  ASSERT_GE(first.size(), 20u);
  fakes_.SetLatency(Endpoint::Availability, std::chrono::milliseconds(300));
  toolkit_.WriteText(Control::Edit1, Box({first.begin(), first.begin() + 20}));
  CheckAvailability(context_);  // returns with up to 15 of its workers still running

  toolkit_.WriteText(Control::Edit1, Box({first[20]}));
  CheckAvailability(context_);
  toolkit_.WaitForWorkers();

  const std::vector<std::string> hits = Lines(toolkit_.ReadText(Control::Edit3));
  EXPECT_NE(std::find(hits.begin(), hits.end(), first[20]), hits.end());
  // Whatever of the first run ended after the second began is listed and counted with it.
  EXPECT_EQ(state_.UnregisteredCount.load(), static_cast<int>(hits.size()));
  EXPECT_EQ(toolkit_.ReadText(Control::Group2),
            captions::CountCaption(captions::kUnregistered, static_cast<long long>(hits.size())));
}

// --- Filing ---

TEST_F(Jobs, FilingListsNamesWithTheFirstResultsTitleInTheProgramsCodePage) {
  const std::vector<std::string> names = Names(300);
  toolkit_.WriteText(Control::Edit3, Box(names));
  CheckFiling(context_);

  std::vector<std::string> expected;
  for (const std::string& name : names) {
    const std::string title = FakeEndpoints::ExpectedTitle(name);
    if (!title.empty()) expected.push_back(name + "|" + Utf8ToAnsi(title));
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Lines(toolkit_.ReadText(Control::Edit4)), expected);  // in list order, one at a time
  EXPECT_EQ(toolkit_.ReadText(Control::Group3),
            captions::CountCaption(captions::kFiled, static_cast<long long>(expected.size())));
  EXPECT_EQ(LastPanelText(toolkit_), "300 / 300  100%");
  EXPECT_FALSE(toolkit_.IsDisabled(Control::Button3));

  // A second run adds to the list rather than replacing it.
  CheckFiling(context_);
  EXPECT_EQ(Lines(toolkit_.ReadText(Control::Edit4)).size(), 2 * expected.size());
}

TEST_F(Jobs, FilingTakesTitlesAsTheyStandAndOnlyTheFirstResult) {
  const std::string page =
      "<a class=\"ranking-wzBaxhs link-click\" title=\"A|B &amp; \xE4\xB8\xAD\">x"
      "</a> common.stopPropagation(event)";
  fakes_.SetFilingReply("t1.com", page);
  fakes_.SetFilingReply("t2.com",
                        "<a class=\"ranking-wzBaxhs link-click\">no title</a>"
                        "common.stopPropagation(event) title=\"later\">");
  fakes_.SetFilingReply("t3.com", "ranking-wzBaxhs link-click title=\"no end\">");
  fakes_.SetFault(Endpoint::Filing, "t4.com", Fault::Drop);
  toolkit_.WriteText(Control::Edit3, "t1.com\r\nt2.com\r\nt3.com\r\nt4.com\r\n");
  CheckFiling(context_);
  EXPECT_EQ(toolkit_.ReadText(Control::Edit4), "t1.com|A|B &amp; \xD6\xD0\r\n");
}

TEST_F(Jobs, AFilingRunBesideAnAvailabilityRunLeavesTheCheckersCountAlone) {
  const std::vector<std::string> names = Names(40);
  fakes_.SetLatency(Endpoint::Availability, std::chrono::milliseconds(100));
  toolkit_.WriteText(Control::Edit1, Box(names));
  toolkit_.WriteText(Control::Edit3, Box({names[0], names[1]}));
  fakes_.SetLatency(Endpoint::Filing, std::chrono::milliseconds(100));
  // As two quick clicks start them: each on a thread of its own. The availability run empties
  // 编辑框3 at once, yet the filing run looks up what the box held at its own click.
  StartFilingCheck(context_);
  StartAvailabilityCheck(context_);
  toolkit_.WaitForWorkers();
  EXPECT_EQ(fakes_.requests(Endpoint::Filing), 2u);
  EXPECT_EQ(fakes_.requests(Endpoint::Availability), 40u);
  EXPECT_EQ(state_.RunningCheckers.load(), 0);
  EXPECT_LE(fakes_.maxInFlight(), 17u);  // 16 checkers and the one filing lookup
  EXPECT_FALSE(toolkit_.IsDisabled(Control::Button2));
  EXPECT_FALSE(toolkit_.IsDisabled(Control::Button3));
}

// --- Collector ---

TEST_F(Jobs, CollectorStopsAtTheWantedCountAfterTenPages) {
  CollectExpiredDomains(context_);
  const std::vector<std::string> lines = Lines(toolkit_.ReadText(Control::Edit1));
  EXPECT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines, Names(1000));
  EXPECT_EQ(fakes_.requests(Endpoint::Listing), 10u);
  EXPECT_EQ(toolkit_.ReadText(Control::Group1), captions::CountCaption(captions::kCollected, 1000));
  EXPECT_FALSE(toolkit_.IsDisabled(Control::Button1));
}

TEST_F(Jobs, CollectorSendsTheListingItsExactRequest) {
  toolkit_.WriteText(Control::Edit2, "150");
  toolkit_.WriteText(Control::Edit5, "");
  CollectExpiredDomains(context_);
  const std::vector<ReceivedRequest> requests = fakes_.received(Endpoint::Listing);
  ASSERT_EQ(requests.size(), 2u);
  for (int page = 1; page <= 2; ++page) {
    const ReceivedRequest& request = requests[page - 1];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target.rfind("/ajax/yuming/guoqi.ashx?t=0.", 0), 0u) << request.target;
    EXPECT_EQ(request.target.substr(request.target.size() - 8), "&type=en");
    EXPECT_EQ(
        request.body,
        "pageIndex=" + std::to_string(page) +
            "&pageCount=100&action=&position=1&unposition=1&doublep=undefined&regdate=0&deldate=" +
            FormatDateTime(std::nullopt, 1, 1) +
            "&show=undefined&type=jet&rtype=jet&strlen=1,&ddlclass=0&seo=&suffix=.com,.net,&"
            "orderby=&fan");
  }
  EXPECT_NE(requests[0].target, requests[1].target);  // a fresh token per page
}

// The run ends where the listing wraps round to a name it gave, a whole line of 编辑框1; a name
// found only inside another never repeated.
TEST_F(Jobs, CollectorEndsAtARepeatedName) {
  struct Row {
    const char* what;
    std::function<void(FakeEndpoints&, const std::vector<std::string>&)> arrange;
    std::size_t collected;
    const char* endedShort;
  };
  const std::vector<Row> rows = {
      {"a name given before",
       [](FakeEndpoints& f, const std::vector<std::string>& n) { f.InjectName(1, 5, n[2]); }, 5,
       "the listing repeated a name"},
      {"the tail of a longer name",
       [](FakeEndpoints& f, const std::vector<std::string>& n) {
         f.InjectName(1, 5, n[2].substr(1));
       },
       150, ""},
      {"a page that repeats the last one",
       [](FakeEndpoints& f, const std::vector<std::string>&) { f.RepeatPage(1); }, 100,
       "the listing repeated a name"},
  };
  for (const Row& row : rows) {
    const Collected collected = CollectFrom(
        [&](FakeEndpoints& fakes) { row.arrange(fakes, fakes.ListingNames(4)); }, "150");
    EXPECT_EQ(collected.names, row.collected) << row.what;
    EXPECT_EQ(collected.endedShort, row.endedShort) << row.what;
  }
}

// A run that ends before its count says why, in the words of what the pages were.
TEST_F(Jobs, CollectorNamesWhatEndedItShort) {
  struct Row {
    const char* what;
    std::function<void(FakeEndpoints&)> arrange;
    std::size_t collected;
    std::string endedShort;
  };
  const std::string html = "<html><body>busy</body></html>";
  const std::vector<Row> rows = {
      {"pages that are no JSON",
       [&](FakeEndpoints& f) {
         for (int page = 1; page <= 5; ++page) f.SetListingReply(page, html);
       },
       0, "5 unreadable pages"},
      {"an entry without the member",
       [](FakeEndpoints& f) {
         f.SetListingReply(1, R"({"data":[{"Fulldomain":"ab.com"},{"Domain":"cd.com"}]})");
       },
       1, "page 1 has an entry without Fulldomain"},
      {"empty, unreadable and failed pages",
       [&](FakeEndpoints& f) {
         f.SetListingReply(1, R"({"data":[]})");
         f.SetListingReply(2, html);
         f.SetListingReply(3, html);
         for (int page = 4; page <= 5; ++page) {
           f.SetStatus(Endpoint::Listing, std::to_string(page), 500);
         }
       },
       0, "5 pages without names in a row (2 failed, 2 unreadable, 1 empty)"},
  };
  for (const Row& row : rows) {
    const Collected collected = CollectFrom(row.arrange, "100");
    EXPECT_EQ(collected.names, row.collected) << row.what;
    EXPECT_EQ(collected.endedShort, row.endedShort) << row.what;
  }
}

// The duplicate test reads 编辑框1 as it stands, not only the run's own lines: a name pasted into
// the box during the run ends the run when the listing brings it, whether the paste comes between
// two names or right behind the run's own append.
TEST_F(Jobs, CollectorEndsAtANamePastedIntoTheBoxDuringTheRun) {
  const std::vector<std::string> names = Names(100);
  struct Row {
    const char* what;
    std::string pasted;
    std::size_t collected;  // the pasted name is the listing's next but this many
    bool behindTheAppend;
  };
  const std::vector<Row> rows = {
      {"the next name", names[30], 30, false},
      {"a later name", names[49], 49, false},
      {"the next name, right behind the append", names[30], 30, true},
  };
  for (const Row& row : rows) {
    MemoryToolkit toolkit;
    SharedState state;
    JobContext context{toolkit, state, Hosts()};
    // The user pastes at the top of the box once the thirtieth name is in.
    const auto paste = [&] {
      toolkit.WriteText(Control::Edit1, row.pasted + "\r\n" + toolkit.ReadText(Control::Edit1));
    };
    int drawn = 0;
    if (row.behindTheAppend) {
      toolkit.SetAppendObserver([&](Control box, const std::string& text) {
        if (box == Control::Edit1 && text == names[29] + "\r\n") paste();
      });
    } else {
      // At the end of the name's step, which ends with the bar.
      toolkit.SetPanelObserver([&](const std::vector<DrawOp>&) {
        if (++drawn == 30) paste();
      });
    }
    CollectExpiredDomains(context);
    std::vector<std::string> expected = {row.pasted};
    expected.insert(expected.end(), names.begin(), names.begin() + row.collected);
    EXPECT_EQ(Lines(toolkit.ReadText(Control::Edit1)), expected) << row.what;
    EXPECT_EQ(toolkit.ReadText(Control::Group1),
              captions::CountCaption(captions::kCollected, static_cast<long long>(row.collected)))
        << row.what;
    EXPECT_FALSE(toolkit.IsDisabled(Control::Button1));
  }
}

// 编辑框2 is read at each name: a count typed during the run takes effect at the next name,
// lower or higher than the one the run began with, across pages too.
TEST_F(Jobs, CollectorEndsAtTheCountTypedDuringTheRun) {
  struct Row {
    const char* before;
    std::size_t typedAfter;
    const char* typed;
    std::size_t collected;
  };
  const Row rows[] = {
      {"1000", 30, "10", 30},  // already passed: ends at the next look
      {"1000", 30, "45", 45},
      {"150", 100, "250", 250},  // raised: goes on into a third page
      {"1000", 30, "abc", 30},   // no digits read as 0
  };
  const std::vector<std::string> names = Names(300);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.before) + " then " + row.typed);
    MemoryToolkit toolkit;
    SharedState state;
    JobContext context{toolkit, state, Hosts()};
    toolkit.WriteText(Control::Edit2, row.before);
    toolkit.SetAppendObserver([&](Control box, const std::string& text) {
      if (box == Control::Edit1 && text == names[row.typedAfter - 1] + "\r\n")
        toolkit.WriteText(Control::Edit2, row.typed);
    });
    CollectExpiredDomains(context);
    EXPECT_EQ(Lines(toolkit.ReadText(Control::Edit1)),
              std::vector<std::string>(names.begin(), names.begin() + row.collected));
    EXPECT_FALSE(toolkit.IsDisabled(Control::Button1));
  }
}

TEST_F(Jobs, CollectorWithoutAUsableCountStillAppendsOneName) {
  for (const char* wanted : {"0", "-5", "abc"}) {
    MemoryToolkit toolkit;
    SharedState state;
    JobContext context{toolkit, state, Hosts()};
    toolkit.WriteText(Control::Edit2, wanted);
    CollectExpiredDomains(context);
    EXPECT_EQ(toolkit.ReadText(Control::Edit1), Names(1)[0] + "\r\n") << wanted;
    EXPECT_EQ(toolkit.ReadText(Control::Group1), captions::CountCaption(captions::kCollected, 1));
  }
}

TEST_F(Jobs, CollectorSkipsRepliesThatAreCodeOrNotJsonAndGivesUpAfterEmptyPages) {
  FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = 150});
  SetWebSettings({.caFile = fakes.caFile()});
  fakes.SetListingReply(1, "(function f(){ while(1){} })()");
  MemoryToolkit toolkit;
  SharedState state;
  JobContext context{toolkit, state, {fakes.host(), fakes.host(), fakes.host()}};
  CollectExpiredDomains(context);  // wants 1000 from a listing of 150
  const std::vector<std::string> lines = Lines(toolkit.ReadText(Control::Edit1));
  // Page 1 brought nothing usable, page 2 the names 101-150, then the listing ran dry.
  std::vector<std::string> expected = fakes.ListingNames(4);
  expected.erase(expected.begin(), expected.begin() + 100);
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(fakes.requests(Endpoint::Listing), 2u + 5u);
  EXPECT_FALSE(toolkit.IsDisabled(Control::Button1));
}

}  // namespace
}  // namespace dh
