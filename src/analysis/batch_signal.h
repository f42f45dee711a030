// The standard Signal of the batch run as a typed record, and its JSON text: every field in the
// library's fixed order, written straight into a buffer exactly as json::dump (compact) and the
// indented output of the library file write it. A run handles hundreds of thousands of records,
// so they never become JSON trees.
#pragma once

#include <string>
#include <string_view>

namespace fennix::batch {

// Every text field but `id` and `cluster`, which may come from a file name, is valid UTF-8: the
// reader makes each of them from cleaned text, constants and hex digits.
struct Signal {
  std::string id, cluster, source, platform, url, date, lang, title, quote, quote_zh, persona, pain,
      pain_zh, workaround, money_signal, money_level, frequency, audience_hint, ai_fit, confidence,
      notes, collected_at, status, dedupe_key;
  int signal_score = 0;
};

// The text fields in output order; signal_score follows them.
struct SignalField {
  std::string_view name;
  std::string Signal::*value;
};
inline constexpr SignalField kSignalText[] = {
    {"id", &Signal::id},
    {"cluster", &Signal::cluster},
    {"source", &Signal::source},
    {"platform", &Signal::platform},
    {"url", &Signal::url},
    {"date", &Signal::date},
    {"lang", &Signal::lang},
    {"title", &Signal::title},
    {"quote", &Signal::quote},
    {"quote_zh", &Signal::quote_zh},
    {"persona", &Signal::persona},
    {"pain", &Signal::pain},
    {"pain_zh", &Signal::pain_zh},
    {"workaround", &Signal::workaround},
    {"money_signal", &Signal::money_signal},
    {"money_level", &Signal::money_level},
    {"frequency", &Signal::frequency},
    {"audience_hint", &Signal::audience_hint},
    {"ai_fit", &Signal::ai_fit},
    {"confidence", &Signal::confidence},
    {"notes", &Signal::notes},
    {"collected_at", &Signal::collected_at},
    {"status", &Signal::status},
    {"dedupe_key", &Signal::dedupe_key},
};

// Appends json::dump's compact text of the record.
void append_compact(std::string& out, const Signal& sig);
// Appends the record as an element of an array nested `depth` levels deep in a document
// indented by one space per level (the object's braces at `depth` spaces), without the
// separator that follows it.
void append_indented(std::string& out, const Signal& sig, int depth);

}  // namespace fennix::batch
