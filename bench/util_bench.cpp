// The text helpers against the bare library calls they stand on, timed in the same run:
//   util_bench [--quick]
// Utf8ToAnsi against one iconv call per page over the same 1 MB UTF-8 page (mostly ASCII markup
// with Chinese text, as a reply is), and the character-aware FindText against memmem on ASCII.
// Each side is timed alternately, best of several rounds, so both see the same machine.

#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "util/charset.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best seconds per call of `work` over `rounds` rounds of `calls` calls.
double Best(const std::function<void()>& work, int rounds, int calls) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / calls);
  }
  return best;
}

// A 1 MB UTF-8 page shaped like the filing site's: markup, ASCII names and Chinese titles.
std::string Page() {
  std::string page;
  int k = 0;
  while (page.size() < (1u << 20)) {
    page += "<div class=\"item\"><a class=\"ranking-wzBaxhs link-click\" href=\"/site/n" +
            std::to_string(k) +
            ".com\" "
            "title="
            "\"\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82\xE7\xA7\x91\xE6\x8A\x80\xE6\x9C\x89\xE9\x99\x90"
            "\xE5\x85\xAC\xE5\x8F\xB8 " +
            std::to_string(k) + "\">n" + std::to_string(k) +
            ".com</a><span>ICP 12345678</span></div>\n";
    ++k;
  }
  page.resize(1u << 20);
  // Do not end in the middle of a character.
  while (!page.empty() && (static_cast<unsigned char>(page.back()) & 0xC0) == 0x80) page.pop_back();
  if (!page.empty() && static_cast<unsigned char>(page.back()) >= 0xC0) page.pop_back();
  return page;
}

// The bare loop: one descriptor kept open, one iconv call per page into a buffer of the right size.
struct BareIconv {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string out;
  ~BareIconv() { iconv_close(cd); }
  std::size_t operator()(const std::string& in) {
    out.resize(in.size() + 8);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    return out.size() - outLeft;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int rounds = quick ? 3 : 7;
  dh::SetProgramCodePage(936);
  bool met = true;

  {
    const std::string page = Page();
    BareIconv bare;
    std::size_t sink = 0;
    const std::size_t expected = bare(page);
    if (dh::Utf8ToAnsi(page).size() != expected)
      std::printf("(Utf8ToAnsi and iconv disagree on the size)\n");
    double mine = 0, theirs = 0;
    for (int r = 0; r < rounds; ++r) {  // alternate, so drift hits both
      mine = r ? std::min(mine, Best([&] { sink += dh::Utf8ToAnsi(page).size(); }, 1, 10))
               : Best([&] { sink += dh::Utf8ToAnsi(page).size(); }, 1, 10);
      theirs = r ? std::min(theirs, Best([&] { sink += bare(page); }, 1, 10))
                 : Best([&] { sink += bare(page); }, 1, 10);
    }
    const double mb = page.size() / 1048576.0;
    std::printf(
        "Utf8ToAnsi %.2f MB page:  %7.1f MB/s   bare iconv %7.1f MB/s   ratio %.2f (goal >= "
        "0.8)%s\n",
        mb, mb / mine, mb / theirs, theirs / mine, sink ? "" : " ");
    met = met && theirs / mine >= 0.8;
  }

  {
    // ASCII text with the needle only at the very end: the whole megabyte is searched.
    std::string text;
    for (int k = 0; text.size() < (1u << 20); ++k) text += "n" + std::to_string(k) + ".com\r\n";
    const std::string needle = "zz-not-a-name.com";
    text += needle;
    std::size_t sink = 0;
    double mine = 1e9, theirs = 1e9;
    for (int r = 0; r < rounds; ++r) {
      mine = std::min(mine, Best([&] { sink += dh::FindText(text, needle); }, 1, 50));
      theirs =
          std::min(theirs, Best(
                               [&] {
                                 sink += static_cast<std::size_t>(
                                     static_cast<const char*>(memmem(
                                         text.data(), text.size(), needle.data(), needle.size())) -
                                     text.data());
                               },
                               1, 50));
    }
    const double mb = text.size() / 1048576.0;
    std::printf(
        "FindText  %.2f MB ASCII: %7.1f MB/s   memmem     %7.1f MB/s   ratio %.2f (goal >= "
        "0.5)%s\n",
        mb, mb / mine, mb / theirs, theirs / mine, sink ? "" : " ");
    met = met && theirs / mine >= 0.5;

    // Short needles found early, as the jobs use it (a marker in a small reply).
    const std::string reply =
        "{\"status\":\"ok\",\"result\":[{\"domain\":\"n1.com\",\"status\":\"available\"}]}";
    mine = 1e9;
    theirs = 1e9;
    for (int r = 0; r < rounds; ++r) {
      mine = std::min(mine, Best([&] { sink += dh::FindText(reply, "available"); }, 1, 200000));
      theirs = std::min(theirs, Best(
                                    [&] {
                                      sink += static_cast<std::size_t>(
                                          static_cast<const char*>(
                                              memmem(reply.data(), reply.size(), "available", 9)) -
                                          reply.data());
                                    },
                                    1, 200000));
    }
    std::printf("FindText  short reply:    %7.1f ns/call  memmem     %7.1f ns/call  ratio %.2f%s\n",
                mine * 1e9, theirs * 1e9, theirs / mine, sink ? "" : " ");
  }
  std::printf("utilities: %s\n", met ? "goals met" : "a goal MISSED");
  return 0;
}
