#pragma once
// Names given to check and filing on the command line: UTF-8 text, one host name per line, read
// as it arrives. Lines that are no host names are skipped with their reason instead of being
// sent; the window, by contrast, takes whatever its boxes hold.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/name_decoding.h"
#include "util/fingerprint_set.h"

namespace dh {

// A host name as the command line takes it: valid UTF-8 of at most 253 bytes, at least one dot,
// labels of 1 to 63 bytes of letters, digits and hyphens (no hyphen at either end; bytes of
// non-ASCII letters are allowed), not an IP address, and a name libidn2 takes (IDNA2008). ASCII
// letters are lowered. Sets `programText` to the name in code page 936 (its A-label when code
// page 936 lacks a character of it) and `asciiName`, when given, to its A-label form; returns ""
// for a name, else why the line is none ("no dot", "a URL, not a name", libidn2's reason, ...).
// `utf8` comes trimmed, one line without its line break: every rule for a single name lives here.
std::string ReadDomainName(std::string_view utf8, std::string& programText,
                           std::string* asciiName = nullptr);
bool IsDomainName(std::string_view utf8);
bool IsAsciiText(std::string_view text);
// A name as ReadDomainName gave it, back in UTF-8 (at once for ASCII, the common case).
std::string NameAsUtf8(std::string_view programText);
// Whether NameAsUtf8 gives `programText` itself: ASCII that stands for no name given in another
// form.
bool ShownAsIs(std::string_view programText);

// How many skipped lines are told one by one before the rest are only counted.
inline constexpr std::size_t kSkipsTold = 5;
// Longer lines are no names: they are skipped without being held whole.
inline constexpr std::size_t kLongestLine = 4096;

struct SkippedLine {
  std::size_t line = 0;
  std::string reason;
  bool operator==(const SkippedLine&) const = default;
};

// Splits input bytes into names as they come: UTF-16 with its mark is decoded first, a line that
// is not UTF-8 is read as GB18030 when it decodes, a leading byte-order mark is dropped, lines end
// in LF or CR LF (a final line break is optional), blank lines and the blanks around a name are
// ignored, a name met before is counted and not given again (it is known by its fingerprint
// only, so the reader holds about 8 bytes a name whatever the input's size).
class NameReader {
 public:
  using NameSink = std::function<void(std::string programText)>;
  using SkipSink = std::function<void(const SkippedLine& skip)>;
  // The first name that came in GB18030 rather than UTF-8 (UTF-8), and its line.
  using NoteSink = std::function<void(std::size_t line, const std::string& utf8)>;

  // `onName` gets each new name; `onToldSkip` each of the first kSkipsTold skipped lines.
  NameReader(NameSink onName, SkipSink onToldSkip = nullptr, NoteSink onGb18030 = nullptr)
      : onName_(std::move(onName)),
        onToldSkip_(std::move(onToldSkip)),
        onGb18030_(std::move(onGb18030)) {}

  void Feed(std::string_view bytes);
  // The input ended: its last line need not end in a line break.
  void Finish();

  // Room for the names of `lines` lines, when their count is known before reading.
  void Reserve(std::size_t lines) { seen_.Reserve(lines); }

  std::size_t lines() const { return lineNumber_; }
  // Inside `onName`: the line the name was read on.
  std::size_t nameLine() const { return nameLine_; }
  std::size_t read() const { return read_; }
  std::size_t skipped() const { return skipped_; }
  std::size_t repeated() const { return repeated_; }

 private:
  void Split(std::string_view bytes);
  void Line(std::string_view line);
  // Names wait in small batches so that their look-ups in `seen_` overlap; each Feed ends with
  // its batch given out, so a name is never held back from the run.
  void GiveOut();
  struct Pending {
    std::string programText;
    std::uint64_t fingerprint;
    std::size_t line;
    std::string given;  // the UTF-8 a name that travels as its A-label came in; else empty
  };

  NameSink onName_;
  SkipSink onToldSkip_;
  NoteSink onGb18030_;
  InputDecoder decoder_;
  bool gb18030Told_ = false;
  std::string partial_;
  bool overlong_ = false;
  bool started_ = false;
  std::size_t lineNumber_ = 0;
  std::size_t read_ = 0;
  std::size_t skipped_ = 0;
  std::size_t repeated_ = 0;
  std::size_t nameLine_ = 0;
  FingerprintSet seen_;
  std::vector<Pending> pending_;
};

struct NameInput {
  std::string names;         // program text, each name followed by "\r\n" as an edit box holds it
  std::size_t read = 0;      // names taken
  std::size_t skipped = 0;   // lines that are no host names
  std::size_t repeated = 0;  // names met again
  std::vector<SkippedLine> firstSkips;  // the first kSkipsTold of them
};

// All of `bytes` through a NameReader.
NameInput ReadNames(std::string_view bytes);

// What standard error gets for a told skipped line of `source` (a file name as given, or
// "(stdin)"), and for the skipped lines beyond those told; both end in a line break.
std::string SkippedLineReport(const SkippedLine& skip, std::string_view source);
std::string MoreSkippedReport(std::size_t skipped, std::string_view source);
// Both of the above for all of `input`.
std::string SkippedLinesReport(const NameInput& input, std::string_view source);

// "1 line skipped", "2 lines skipped".
std::string LinesSkipped(std::size_t count);

}  // namespace dh
