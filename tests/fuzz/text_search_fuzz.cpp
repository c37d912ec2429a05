// Character-aware search and extraction against a plain character walk.
// Input: flags byte, two position bytes, then source, marker and a second marker separated by
// zero bytes.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "reference.h"
#include "util/text.h"

namespace {

using namespace dh;
using namespace dh::fuzz;

// Small positions around the texts' lengths, plus the two extremes.
int Position(uint8_t b) {
  const auto v = static_cast<int8_t>(b);
  if (v == INT8_MIN) return INT_MIN;
  if (v == INT8_MAX) return INT_MAX;
  return v;
}

void ExpectSamePosition(int got, int64_t want, const char* what) {
  Expect(got == want, what, std::to_string(got), std::to_string(want));
}

void ExpectSame(const std::string& got, const std::string& want, const char* what) {
  Expect(got == want, what, got, want);
}

std::string Join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += separator;
    out += pieces[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // the reference is quadratic; longer texts add nothing
  FuzzInput input(data, size);
  const uint8_t flags = input.Byte();
  const int start = Position(input.Byte());
  const int position = Position(input.Byte());
  const std::string source = input.Text();
  const std::string marker = input.Text();
  const std::string right = input.Text();
  const bool ic = flags & 1;
  const int64_t length = static_cast<int64_t>(source.size());

  ExpectSamePosition(FindText(source, marker, start, ic), RefFind(source, marker, start, ic),
                     "FindText");
  ExpectSamePosition(FindLastText(source, marker, position, ic),
                     RefFindLast(source, marker, position, ic), "FindLastText");
  const int limit = static_cast<int>(std::clamp<int64_t>(length + position, INT_MIN, INT_MAX));
  ExpectSamePosition(FindLastText(source, marker, limit, ic),
                     RefFindLast(source, marker, limit, ic), "FindLastText near the end");

  ExpectSame(TextBefore(source, marker, start, ic), RefTextBefore(source, marker, start, ic),
             "TextBefore");
  ExpectSame(TextBetween(source, marker, right, start, ic),
             RefTextBetween(source, marker, right, start, ic), "TextBetween");
  ExpectSame(TextAfterLast(source, marker, position, ic),
             RefTextAfterLast(source, marker, position, ic), "TextAfterLast");
  ExpectSame(ReplaceText(source, marker, right, ic), RefReplace(source, marker, right, ic),
             "ReplaceText");
  ExpectSame(TrimText(source), RefTrim(source), "TrimText");

  const std::vector<std::string> pieces = SplitText(source, marker);
  Expect(pieces == RefSplit(source, marker), "SplitText", Join(pieces, "|"),
         Join(RefSplit(source, marker), "|"));
  // Joining gives the text back, less the separator that ended it when the last piece was empty.
  const std::string joined = Join(pieces, marker);
  Expect(joined == source || joined + marker == source, "SplitText joins back", joined, source);
  return 0;
}
