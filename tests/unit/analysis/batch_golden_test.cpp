// The batch run over varied raw files (odd whitespace, case, encodings, broken and foreign
// values) writes exactly the recorded outputs.
#include <gtest/gtest.h>

#include <sstream>

#include "analysis/batch.h"
#include "support/golden.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::batch {
namespace {

namespace fs = std::filesystem;

class FixedClock : public Clock {
 public:
  std::time_t now() const override { return *timefmt::parse_local("2026-10-19 08:15:00"); }
};

TEST(BatchGolden, OutputsMatchTheRecordedRun) {
  FixedClock clock;
  set_clock(&clock);
  testing::TempDir dir;
  fs::copy(testing::golden_raw_dir(), dir.path() / "raw", fs::copy_options::recursive);
  std::ostringstream log;
  run(dir.path(), std::nullopt, log);
  set_clock(nullptr);

  for (const char* file : {"signals/signals.json", "signals/signals.jsonl", "signals/digest.md",
                           "hypotheses/hypotheses.json"})
    testing::expect_golden(std::string("batch/") + file, testing::read_file(dir.path() / file));
  testing::expect_golden("batch/log.txt", text::replace_all(log.str(), dir.str(), "<data>"));
}

}  // namespace
}  // namespace fennix::batch
