/*
 * Writes a Signal as JSON text by walking kSignalText, with signal_score last. Both public
 * functions share append_members and differ only in the text before each member and after each
 * key.
 */
#include "analysis/batch_signal.h"

#include "util/json_text.h"

namespace fennix::batch {
namespace {

// `before` goes ahead of every member, `colon` between a key and its value.
void append_members(std::string& out, const Signal& sig, std::string_view before,
                    std::string_view colon) {
  bool first = true;
  auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    out += before;
    out += '"';
    out += name;  // field names need no escaping
    out += '"';
    out += colon;
  };
  for (const SignalField& field : kSignalText) {
    key(field.name);
    const std::string& value = sig.*field.value;
    // Compared by address, so another field that happens to hold the same text still goes to
    // append_valid_string.
    if (&value == &sig.id || &value == &sig.cluster) {
      json::append_string(out, value);
    } else {
      json::append_valid_string(out, value);
    }
  }
  key("signal_score");
  out += std::to_string(sig.signal_score);
}

}  // namespace

void append_compact(std::string& out, const Signal& sig) {
  out += '{';
  append_members(out, sig, "", ":");
  out += '}';
}

void append_indented(std::string& out, const Signal& sig, int depth) {
  const std::string pad(static_cast<size_t>(depth), ' ');
  out += pad;
  out += '{';
  // With depth 2 the braces stand after two spaces and each member on its own line after three.
  append_members(out, sig, "\n" + pad + " ", ": ");
  out += '\n';
  out += pad;
  out += '}';
}

}  // namespace fennix::batch
