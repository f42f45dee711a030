// The near-duplicate grouping over real-shaped reposts and distinct posts on the same topics:
// it groups what it should and nothing else, and prints its pairwise precision and recall.
#include "store/near_duplicates.h"

#include <fstream>
#include <map>

#include "store_fixture.h"

namespace fennix::testing {
namespace {

Json fixture() {
  std::ifstream in(std::string(FENNIX_TEST_DATA) + "/store/near_duplicates.json");
  return Json::parse(in)["signals"];
}

TEST_F(StoreTest, RepostsOfOneComplaintFormOneGroupAndDistinctPostsStayApart) {
  const Json sigs = fixture();
  ASSERT_EQ(store_->add_signals(sigs, "scan-1"), static_cast<int>(sigs.size()));
  std::map<std::string, long long> group_of;
  sqlite::Database db = this->db();
  sqlite::Statement rows =
      db.prepare("SELECT s.id, f.group_id FROM signals s JOIN signal_facts f ON f.rowid = s.rowid");
  while (rows.step()) group_of[rows.text(0)] = rows.integer(1);

  int both = 0, found = 0, expected = 0;
  for (size_t i = 0; i < sigs.size(); ++i) {
    for (size_t j = i + 1; j < sigs.size(); ++j) {
      const bool same = sigs[i]["group"] == sigs[j]["group"];
      const bool grouped = group_of[json::str(sigs[i], "id")] == group_of[json::str(sigs[j], "id")];
      both += same && grouped;
      found += grouped;
      expected += same;
      EXPECT_EQ(grouped, same) << json::str(sigs[i], "id") << " / " << json::str(sigs[j], "id");
    }
  }
  std::printf(
      "near-duplicate pairs: %d expected, %d grouped, %d right: precision %.2f, recall %.2f\n",
      expected, found, both, found ? 1.0 * both / found : 1.0,
      expected ? 1.0 * both / expected : 1.0);
}

TEST(NearDuplicates, SimilarityIsTheSharedPartOfTheUnion) {
  struct Case {
    const char* a;
    const char* b;
    double similarity;
  };
  const Case cases[] = {
      {"对账太难", "对账，太难！", 1.0},             // punctuation does not count
      {"Chasing INVOICES", "chasing invoice", 1.0},  // nor case or a plural
      {"对账太难", "开票太难", 1.0 / 5},             // 太难 of 对账 账太 太难 开票 票太
      {"", "对账", 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(
        near_duplicates::similarity(near_duplicates::words_of(c.a), near_duplicates::words_of(c.b)),
        c.similarity)
        << c.a << " / " << c.b;
}

}  // namespace
}  // namespace fennix::testing
