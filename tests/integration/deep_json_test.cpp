// Every reader of outside JSON against nesting: 64 levels read as before, 65 and 200 000 are
// refused (with a message where the reader gives one) and never overflow the stack. One table,
// one bound (json::kMaxDepth), whatever the text's way in.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ai/ai_client.h"
#include "analysis/batch_reader.h"
#include "daily/oppsgen.h"
#include "services/ai_pack.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "util/http_client.h"
#include "util/json.h"
#include "util/json_text.h"

namespace fennix::testing {
namespace {

// An object {"a":[[...[1]...]]} nested `depth` levels in all (the object counts as one).
std::string nested(size_t depth) {
  return "{\"a\":" + std::string(depth - 1, '[') + "1" + std::string(depth - 1, ']') + "}";
}

struct Reader {
  const char* what;
  size_t wraps;  // levels the reader's way in adds around the text
  // True when the reader read the text; false when it refused it. `why` gets its message.
  std::function<bool(const std::string& text, std::string& why)> read;
};

TEST(DeepJson, EveryReaderOfOutsideTextRefusesMoreThanSixtyFourLevels) {
  TempDir tmp;
  Store store((tmp.path() / "deep.db").string());
  const std::vector<Reader> readers = {
      {"json::parse", 0,
       [](const std::string& t, std::string& why) {
         why = json::refusal(t);
         return json::parse(t).has_value();
       }},
      {"stored file (json::read_file)", 0,
       [&](const std::string& t, std::string&) {
         const auto path = (tmp.path() / "stored.json").string();
         std::ofstream(path) << t;
         return json::read_file(path).has_value();
       }},
      {"collector and manifest answers (Response::json)", 0,
       [](const std::string& t, std::string&) {
         http::Response r;
         r.body = t;
         return !r.json().is_null();
       }},
      {"stored rows (split_canonical)", 0,
       [](const std::string& t, std::string&) {
         std::vector<json::RawMember> members;
         return json::split_canonical(t, members);
       }},
      {"model answers (ai::_parse_json)", 0,
       // The reader looks for a value inside the prose: refusing the whole, it may still take
       // a shallower part of it, never a value deeper than the bound.
       [](const std::string& t, std::string&) {
         try {
           return ai::_parse_json("好的：" + t).contains("a");
         } catch (const ai::AIError&) {
           return false;
         }
       }},
      {"card rewrite (oppsgen::_ai_enhance)", 2,
       [](const std::string& t, std::string&) {
         Json cards = Json::array({oppsgen::_make_card(1, "库存表格每天手动更新", "每次都要手动",
                                                       "https://v2ex.com/t/1", "cn", "v2ex")});
         const std::string reply = "[{\"index\":1,\"project\":\"改写后的名字\",\"x\":" + t + "}]";
         Json out = oppsgen::_ai_enhance(cards, [&](const std::string&, int) { return reply; });
         return out[0]["name_zh"] == "改写后的名字";
       }},
      {"imported cards and packs (import_opportunities)", 2,
       [&](const std::string& t, std::string& why) {
         const std::string cards = "[{\"name_zh\":\"导入的卡片\",\"x\":" + t + "}]";
         try {
           ai_pack::import_opportunities(store, Json(cards));
           return true;
         } catch (const std::exception& e) {
           why = e.what();
           return false;
         }
       }},
      {"batch cluster files (read_cluster_file)", 1,
       [&](const std::string& t, std::string& why) {
         const auto path = tmp.path() / "cluster.json";
         std::ofstream(path) << "[" << t << "]";
         const auto file = batch::read_cluster_file(path, "c", "2026-01-01");
         why = file.warning;
         return file.warning.empty();
       }},
  };
  for (const Reader& r : readers) {
    std::string why;
    const size_t most = json::kMaxDepth - r.wraps;
    EXPECT_TRUE(r.read(nested(most), why)) << r.what << ": " << why;
    for (size_t depth : {most + 1, size_t{200000}}) {
      why.clear();
      EXPECT_FALSE(r.read(nested(depth), why)) << r.what << " at " << depth;
      if (!why.empty()) {
        EXPECT_NE(why.find("64 层"), std::string::npos) << r.what << ": " << why;
      }
    }
  }
}

}  // namespace
}  // namespace fennix::testing
