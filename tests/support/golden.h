// Output recorded once and compared byte for byte afterwards, so that work on speed never
// changes what users see. The files live in tests/fixtures/golden/expected/. Run a test with
// FENNIX_RECORD_GOLDEN=1 to (re)write the files it compares against instead of comparing; only
// do that for a deliberate change of behaviour, and review the diff of the fixture.
#pragma once

#include <string>
#include <string_view>

namespace fennix::testing {

// The raw input folder of the recorded batch run.
std::string golden_raw_dir();

// Compares `actual` with the recorded file `name` (records it in record mode). On a difference
// the failure names the first differing line.
void expect_golden(std::string_view name, std::string_view actual);

}  // namespace fennix::testing
