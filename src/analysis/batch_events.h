// The events of a raw cluster file for the batch reader, read faster than the general parser
// reads them. Numbers are still read by the parser, one at a time; malformed text is left to it
// whole, so that every result and message stays its own.
#pragma once

#include <string_view>

#include "util/json.h"

namespace fennix::batch {

// Gives `sax` the events Json::sax_parse would give for `text`, which must be valid UTF-8 (as
// read_input_text makes it), and returns true when the text is well-formed JSON.
// Returns false as soon as it meets anything else; the events given until then are to be thrown
// away and the text parsed by Json::sax_parse instead.
bool read_plain_events(std::string_view text, nlohmann::json_sax<Json>& sax);

}  // namespace fennix::batch
