#pragma once
// CSV cells as the program writes them (the export and the command line's report): RFC 4180
// quoting, and cells that came from the network kept from being read as formulas.

#include <string>
#include <string_view>

namespace dh {

// `utf8` as one CSV cell: quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view utf8);
// The same for a cell whose text came from a site: one that begins with '=', '+', '-', '@', a tab
// or a carriage return gets a leading "'", so a spreadsheet shows it as text instead of running
// it (a spreadsheet drops the blank in front and reads the formula behind it).
std::string CsvTextField(std::string_view utf8);

// HTML's character references in `text` decoded: the five named ones (&amp; &lt; &gt; &quot;
// &apos;) and numeric ones (&#38; &#x26;) as UTF-8; anything else stays as it is.
std::string DecodeHtmlEntities(std::string_view text);

}  // namespace dh
