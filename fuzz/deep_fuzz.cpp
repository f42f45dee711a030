// Depth and width beyond the 4 KiB input cap, where the crashes were: the input is a recipe.
// Byte 0 picks the reader, byte 1 the shape (deep arrays, deep objects, deep mixed, wide
// array, wide object), bytes 2-3 the count (up to 2^16, times 4 for the deep shapes), the rest
// is the text that sits at the bottom (or in every element). Every reader refuses or reads the
// result without overflowing the stack: json::parse, the canonical reader, the batch events,
// the model-reply reader, the import, the feed reader (as deep XML) and the HTML cleaner.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_client.h"
#include "analysis/batch_events.h"
#include "collect/collectors.h"
#include "collect/feed.h"
#include "collect/outside_text.h"
#include "fuzz_support.h"
#include "services/ai_pack.h"
#include "store/store.h"
#include "util/json.h"
#include "util/json_text.h"
#include "util/text.h"

using namespace fennix;

namespace {

std::string build(unsigned shape, size_t count, std::string_view core) {
  std::string out;
  auto repeat = [&](std::string_view piece, size_t n) {
    for (size_t i = 0; i < n; ++i) out += piece;
  };
  switch (shape % 6) {
    case 0:
      repeat("[", count);
      out += core;
      repeat("]", count);
      break;
    case 1:
      repeat("{\"a\":", count);
      out += core.empty() ? "1" : core;
      repeat("}", count);
      break;
    case 2:
      repeat("{\"a\":[", count);
      out += core;
      repeat("]}", count);
      break;
    case 3:
      out += "[";
      for (size_t i = 0; i < count; ++i) (out += i ? "," : "") += core.empty() ? "0" : core;
      out += "]";
      break;
    case 4:
      out += "{";
      for (size_t i = 0; i < count; ++i)
        (out += i ? ",\"k" : "\"k") += std::to_string(i) + "\":" + std::string(core.empty() ? "0" : core);
      out += "}";
      break;
    default:
      repeat("<div><item>", count);
      out += core;
      repeat("</item></div>", count);
  }
  return out;
}

Store& deep_store() {
  static Store* s = [] {
    const auto dir = fuzz::scratch_dir("deep");
    return new Store((dir / "deep.db").string());
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const unsigned reader = data[0] % 7;
  const unsigned shape = data[1];
  size_t count = (size_t{data[2]} << 8 | data[3]) + 1;
  const bool deep = shape % 6 <= 2 || shape % 6 == 5;
  if (deep) count *= 4;  // up to 262 144 levels
  std::string core(reinterpret_cast<const char*>(data) + 4, size - 4);
  // The wide shapes repeat the core: keep the whole within a few megabytes.
  if (!deep && core.size() * count > (4u << 20)) count = (4u << 20) / (core.size() + 1) + 1;
  // Every card of a wide import is a row written to the store: a few thousand are width
  // enough, tens of thousands only measure the disk.
  if (reader == 4 && !deep) count = std::min<size_t>(count, 2000);
  const std::string text = text::valid_utf8(build(shape, count, core));
  try {
    switch (reader) {
      case 0:
        if (auto v = json::parse(text)) {
          Json copy = *v;
          (void)json::dump(copy);
        }
        break;
      case 1: {
        std::vector<json::RawMember> members;
        if (json::split_canonical(text, members))
          for (const auto& m : members) (void)json::canonical_tree(m.value);
        break;
      }
      case 2: {
        fuzz::EventLog log;
        (void)batch::read_plain_events(text, log);
        break;
      }
      case 3:
        (void)json::dump(ai::_parse_json(text));
        break;
      case 4:
        (void)ai_pack::import_opportunities(deep_store(), Json(text));
        break;
      case 5: {
        auto read = collectors::_parse_rss_entries("<rss><channel>" + text + "</channel></rss>");
        for (const auto& e : read.entries) (void)collectors::_keep_by_since(e, "2026-01-01");
        break;
      }
      default:
        (void)collectors::clean_outside(text, true);
        (void)collectors::strip_html(text);
    }
  } catch (const std::exception&) {
    // A refusal with a message is what these readers do with such input.
  }
  return 0;
}
