#include "store/listed_signal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace fennix {
namespace {

// The texts of a list, one line per signal.
std::string shown(const SignalList& list) {
  std::string out;
  for (const ListedSignal& sig : list) {
    out += std::string(sig.json) + " " + std::string(sig.scan_id) + "/" +
           std::string(sig.confidence) + "/" + std::string(sig.money_level) + "\n";
  }
  return out;
}

TEST(SignalList, KeepsItsOwnTextsThroughGrowthMovesAndNarrowing) {
  SignalList list;
  std::string expected;
  std::string text;
  // Enough rows, some larger than a first block, for the texts to span several blocks.
  for (int i = 0; i < 3000; ++i) {
    const std::string json =
        "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 7 ? 40 : 20000, 'x') + "\"}";
    text = json;
    const std::string scan = i % 3 ? "" : "scan-" + std::to_string(i);
    list.push_back({text, scan, "high", i % 2 ? "L3_paying" : ""});
    text.assign(text.size(), '?');  // the list holds a copy, not the caller's text
    expected += json + " " + scan + "/high/" + (i % 2 ? "L3_paying" : "") + "\n";
  }
  ASSERT_EQ(list.size(), 3000u);
  EXPECT_EQ(shown(list), expected);

  SignalList moved = std::move(list);
  EXPECT_EQ(shown(moved), expected);

  moved.keep_if([](const ListedSignal& sig) { return sig.scan_id.empty(); });
  std::string kept;
  for (size_t from = 0; from < expected.size();) {
    const size_t end = expected.find('\n', from) + 1;
    const std::string line = expected.substr(from, end - from);
    if (line.find(" /") != std::string::npos) kept += line;
    from = end;
  }
  EXPECT_EQ(moved.size(), 2000u);
  EXPECT_EQ(shown(moved), kept);
}

TEST(SignalList, WritesTheJsonArrayOfItsRecords) {
  SignalList list;
  EXPECT_EQ(to_json_text(list), "[]");
  list.push_back({"{\"a\":1}", "", "", ""});
  list.push_back({"{}", "s", "low", "none"});
  EXPECT_EQ(to_json_text(list), "[{\"a\":1},{}]");
}

}  // namespace
}  // namespace fennix
