// Cost of reading one listing page as the collector does (load, Count("data"), 100 GetText),
// with the document loaded as an expression (Parse) and as data (ParseData), beside a bare
// JSON.parse of the same text in a QJSEngine. Ends with the ratios of the runs just made.
//   json_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJSEngine>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "json/json_doc.h"
#include "json/random_token.h"
#include "util/charset.h"

namespace {

constexpr int kEntries = 100;

// About 10 KB of UTF-8 in the listing's shape, turned into program text once.
const std::string& ListingPage() {
  static const std::string page = [] {
    std::string utf8 = R"({"code":0,"count":)" + std::to_string(kEntries) + R"(,"data":[)";
    for (int k = 0; k < kEntries; ++k) {
      if (k > 0) utf8 += ",";
      utf8 += R"({"Id":)" + std::to_string(100000 + k) + R"(,"Fulldomain":"n)" + std::to_string(k) +
              R"(.com","Length":4,"Price":"69.00","DeleteDate":"2024-07-20",)"
              R"("Registrar":"\u6ce8\u518c\u5546 )"
              "\xE4\xB8\xAD\xE6\x96\x87"
              R"(","Status":1})";
    }
    utf8 += "]}";
    return dh::Utf8ToAnsi(utf8);
  }();
  return page;
}

std::string NamePath(int k) {
  return "data[" + std::to_string(k) + "].Fulldomain";
}

template <bool kAsData>
void BM_CollectorPage(benchmark::State& state) {
  const std::string& page = ListingPage();
  dh::JsonDoc doc;
  for (auto _ : state) {
    const bool loaded = kAsData ? doc.ParseData(page) : doc.Parse(page);
    const int count = doc.Count("data");
    size_t bytes = 0;
    for (int k = 0; k < count; ++k) bytes += doc.GetText(NamePath(k)).size();
    if (!loaded || count != kEntries) state.SkipWithError("page did not load");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::to_string(page.size()) + " bytes");
}
BENCHMARK(BM_CollectorPage<false>)->Name("CollectorPage/Parse")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectorPage<true>)->Name("CollectorPage/ParseData")->Unit(benchmark::kMillisecond);

void BM_LoadOnly(benchmark::State& state) {
  const std::string& page = ListingPage();
  dh::JsonDoc doc;
  for (auto _ : state) benchmark::DoNotOptimize(doc.ParseData(page));
}
BENCHMARK(BM_LoadOnly)->Name("ParseDataOnly")->Unit(benchmark::kMillisecond);

void BM_NewDocument(benchmark::State& state) {
  for (auto _ : state) {
    dh::JsonDoc doc;
    benchmark::DoNotOptimize(doc.GetEngine());
  }
}
BENCHMARK(BM_NewDocument)->Name("NewEngineWithPrelude")->Unit(benchmark::kMillisecond);

void BM_GetText(benchmark::State& state) {
  dh::JsonDoc doc;
  doc.ParseData(ListingPage());
  int k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(doc.GetText(NamePath(k)));
    k = (k + 1) % kEntries;
  }
}
BENCHMARK(BM_GetText)->Name("GetTextPerName")->Unit(benchmark::kMicrosecond);

void BM_BareJsonParse(benchmark::State& state) {
  const std::u16string wide = dh::AnsiToU16(ListingPage());
  const QString text = QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
  QJSEngine engine;
  QJSValue global = engine.globalObject();
  global.setProperty(QStringLiteral("src"), text);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        engine.evaluate(QStringLiteral("var x = JSON.parse(src); x.data.length")));
  }
}
BENCHMARK(BM_BareJsonParse)->Name("BareQJSEngineJsonParse")->Unit(benchmark::kMillisecond);

void BM_RandomToken(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dh::RandomToken());
}
BENCHMARK(BM_RandomToken)->Name("RandomToken")->Unit(benchmark::kMillisecond);

// The console report, keeping each benchmark's time per iteration (the median when repeated)
// for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, as the library's own reporter does by default.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration && seconds_.count(run.run_name.str()) && !median)
        continue;
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      seconds_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }
  void PrintRatio(const char* what, const std::string& mine, const std::string& bare) const {
    auto a = seconds_.find(mine), b = seconds_.find(bare);
    if (a == seconds_.end() || b == seconds_.end() || a->second <= 0) return;
    std::printf("%-48s %.2f  (%s / %s)\n", what, b->second / a->second, bare.c_str(), mine.c_str());
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  std::printf("speed as a fraction of a bare JSON.parse in the same engine:\n");
  reporter.PrintRatio("JsonDoc page load (ParseData)", "ParseDataOnly", "BareQJSEngineJsonParse");
  reporter.PrintRatio("whole collector page (ParseData, Count, 100 GetText)",
                      "CollectorPage/ParseData", "BareQJSEngineJsonParse");
  reporter.PrintRatio("whole collector page (Parse)", "CollectorPage/Parse",
                      "BareQJSEngineJsonParse");
  benchmark::Shutdown();
  return 0;
}
