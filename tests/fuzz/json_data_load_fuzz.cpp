// Loading a listing reply as data: arbitrary bytes, converted as the collector converts them, then
// read the way the collector reads them. A fixed good document must still load afterwards.

#include <chrono>
#include <cstdint>
#include <string>

#include "json/json_doc.h"
#include "json/script_engine.h"
#include "reference.h"
#include "util/charset.h"

using namespace dh;
using namespace dh::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Short, so that a runaway evaluation shows as a failed load rather than a hang; still far
  // above what a load of a few kilobytes needs on a busy machine.
  SetScriptTimeLimit(std::chrono::seconds(2));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static JsonDoc doc;  // made once: engines are slow to start, and each load makes a fresh one
  const std::string text = Utf8ToAnsi(std::string_view(reinterpret_cast<const char*>(data), size));

  ErrorInfo error;
  const bool loaded = doc.ParseData(text, &error);
  const std::int32_t count = doc.Count("data");
  const std::string first = doc.GetText("data[0].Fulldomain");
  const std::string json = doc.ToText();
  if (loaded) {
    Expect(!json.empty() && json != "null", "a loaded document serialises", json, text);
  } else {
    // The JSON text null loads without an error but still leaves no document.
    Expect(json == "null" && count == 0 && first.empty(), "a failed load leaves a null root", json,
           text);
  }
  Expect(count >= 0, "Count is never negative", std::to_string(count));
  // U+0000 inside a string must not come out as a zero byte inside program text.
  Expect(first.find('\0') == std::string::npos, "no zero byte in a read text", first, text);

  static const std::string kGood = R"({"data":[{"Fulldomain":"a1"},{"Fulldomain":"b2"}]})";
  Expect(doc.ParseData(kGood), "a good document loads after any other", doc.ToText(), kGood);
  Expect(doc.Count("data") == 2 && doc.GetText("data[1].Fulldomain") == "b2",
         "the good document reads back", doc.ToText(), kGood);
  return 0;
}
