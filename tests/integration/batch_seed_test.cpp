// The batch library is a seed file: what the normaliser writes seeds a fresh database.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "analysis/batch.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace fennix {
namespace {

namespace fs = std::filesystem;

TEST(BatchSeed, LibrarySeedsAFreshDatabase) {
  testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  fs::copy(fs::path(FENNIX_TEST_DATA) / "batch" / "raw", data / "raw", fs::copy_options::recursive);
  std::ostringstream log;
  Json stats = batch::run(data, std::nullopt, log);
  ASSERT_EQ(stats["signals"], 6) << log.str();

  Store store((dir.path() / "fennix-data" / "fennix.db").string());
  ASSERT_TRUE(store.seed_if_empty((data / "signals").string()));

  EXPECT_EQ(store.stats()["signals"], 6);
  // Batch records carry no region; the store derives it.
  std::map<std::string, std::string> region_by_id;
  for (const Json& sig : store.signals()) {
    region_by_id[sig["id"].get<std::string>()] = sig["region"].get<std::string>();
  }
  // The two reviews on one feed address are two posts: stored and listed apart.
  EXPECT_EQ(region_by_id.size(), 6u);
  EXPECT_EQ(region_by_id["g-1"], "cn");
  EXPECT_EQ(region_by_id["b-backup"], "intl");
  EXPECT_FALSE(store.seed_if_empty((data / "signals").string()));
}

}  // namespace
}  // namespace fennix
