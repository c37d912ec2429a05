// Cost of reading one listing page as the collector does (load, Count("data"), 100 GetText),
// with the document loaded as an expression (Parse) and as data (ParseData), beside a bare
// JSON.parse of the same text in a QJSEngine.
//   json_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJSEngine>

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
