// Shared set-up of the collector tests: the fixture files under tests/fixtures/collect/ and
// answers serving them, and a test fixture that points every outside service at one local
// fake while a recording clock stands at 2024-09-15 12:00 local.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/endpoints_override.h"
#include "support/fake_upstream.h"
#include "support/temp_dir.h"
#include "unit/collect/recording_clock.h"

namespace fennix::testing {

// One folder of tests/fixtures/collect/, e.g. FixtureFolder{"cn"}.
struct FixtureFolder {
  std::string_view name;

  std::string text(std::string_view file) const {
    return read_file(std::string(FENNIX_TEST_DATA) + "/collect/" + std::string(name) + "/" +
                     std::string(file));
  }
  Answer json(std::string_view file) const {
    return FakeUpstream::text(text(file), "application/json");
  }
  Answer xml(std::string_view file) const {
    return FakeUpstream::text(text(file), "application/xml; charset=utf-8");
  }
  Answer html(std::string_view file) const {
    return FakeUpstream::text(text(file), "text/html; charset=utf-8");
  }
};

class FakeServicesTest : public ::testing::Test {
 protected:
  // Time only moves through clock_.sleep(seconds).
  RecordingClock clock_;
  FakeUpstream fake_;
  EndpointsOverride endpoints_ = EndpointsOverride::all(fake_.base());
};

}  // namespace fennix::testing
