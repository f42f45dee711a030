// The import of cards and AI packs (what /api/import_opps hands to ai_pack::import_opportunities)
// on arbitrary pasted text, into a real store: the first byte says whether the text arrives as
// the `json` string (0) or already parsed as the body's value (1); the rest is the text. An
// import either succeeds or throws a message; it never crashes, and what it stores reads back.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "services/ai_pack.h"
#include "store/store.h"
#include "util/json.h"

using namespace fennix;

namespace {

std::unique_ptr<Store> store;
int uses = 0;

Store& fresh_store() {
  // A new database now and then, so that the listing of cards already taken stays short.
  if (!store || ++uses % 500 == 0) {
    store.reset();
    const auto dir = fuzz::scratch_dir("import");
    std::filesystem::remove(dir / "import.db");
    store = std::make_unique<Store>((dir / "import.db").string());
  }
  return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Json payload = text;
  if (data[0] % 2 == 1) {
    auto parsed = json::parse(text);
    if (!parsed) return 0;
    payload = std::move(*parsed);
  }
  Store& s = fresh_store();
  try {
    Json answer = ai_pack::import_opportunities(s, payload);
    if (!json::boolean(answer, "ok")) std::abort();
    (void)json::dump(s.opportunities());
  } catch (const std::exception& e) {  // the route answers it as a message
    if (std::string_view(e.what()).empty()) std::abort();
  }
  return 0;
}
