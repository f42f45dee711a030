/*
 * Joins the ready-made JSON text of the records with commas inside one pair of brackets; an empty
 * list gives "[]".
 */
#include "store/listed_signal.h"

namespace fennix {

std::string to_json_text(const SignalList& list) {
  size_t size = 2;
  for (const ListedSignal& sig : list) size += sig.json.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const ListedSignal& sig : list) {
    if (out.size() > 1) out += ',';
    out += sig.json;
  }
  out += ']';
  return out;
}

}  // namespace fennix
