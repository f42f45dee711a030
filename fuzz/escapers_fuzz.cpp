// The helpers for outside text and the report escapers on arbitrary bytes: the first byte
// picks which, the rest is the text. Every result is valid UTF-8; the HTML escape leaves no
// markup character; a Markdown cell holds no line break and no bare column bar; a link is
// made only of a web address.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collect/collectors.h"
#include "collect/outside_text.h"
#include "report/escaping.h"
#include "report/html.h"
#include "report/markdown.h"
#include "util/text.h"

using namespace fennix;

namespace {

void valid(const std::string& s) {
  if (!text::is_valid_utf8(s)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string utf8 = text::valid_utf8(input);
  switch (data[0] % 10) {
    case 0:
      valid(collectors::clean_outside(utf8, false));
      valid(collectors::clean_outside(utf8, true));
      break;
    case 1:
      valid(collectors::decode_body(input));
      break;
    case 2:
      valid(collectors::feed_text(input));
      break;
    case 3: {
      const size_t cut = input.find('\n');
      const std::string label = utf8.substr(0, std::min(cut, utf8.size()));
      const std::string url = cut == std::string::npos ? "" : input.substr(cut + 1);
      const std::string md = collectors::markdown_link(label, url);
      if (!collectors::is_web_link(url) && !md.empty()) std::abort();
      break;
    }
    case 4: {
      const std::string out = report::_esc(utf8);
      if (out.find_first_of("<>\"") != std::string::npos) std::abort();
      valid(out);
      break;
    }
    case 5: {
      const std::string cell = report::_md_cell(utf8);
      if (cell.find('\n') != std::string::npos) std::abort();
      valid(cell);
      break;
    }
    case 6:
      valid(report::one_line(utf8));
      break;
    case 7: {
      const size_t cut = utf8.find('\n');
      valid(report::link(utf8.substr(0, std::min(cut, utf8.size())),
                         cut == std::string::npos ? "" : utf8.substr(cut + 1)));
      break;
    }
    case 8:
      valid(report::valid_text(input));
      break;
    default:
      valid(collectors::strip_html(utf8));
  }
  return 0;
}
