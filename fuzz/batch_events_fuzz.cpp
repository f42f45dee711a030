// The batch reader's fast events against the parser's: whenever read_plain_events says the
// text is well-formed, Json::sax_parse agrees and gives the very same events in the same
// order (a run it gives up on may stop anywhere, as its contract allows).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "analysis/batch_events.h"
#include "fuzz_support.h"
#include "util/json.h"
#include "util/text.h"

using namespace fennix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  // As read_input_text gives it: valid UTF-8. Deep text is refused before either reader runs.
  const std::string text = text::valid_utf8(raw);
  if (json::beyond_bounds(text)) return 0;
  fuzz::EventLog fast;
  if (!batch::read_plain_events(text, fast)) return 0;
  fuzz::EventLog general;
  if (!Json::sax_parse(text, &general)) std::abort();
  if (fast.events != general.events) std::abort();
  return 0;
}
