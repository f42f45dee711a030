// Reading one raw cluster file of the batch run: its records go straight from the file's text
// into typed Signals, so that no JSON tree is built for the hundreds of thousands of records of
// a run; only the few hypotheses of a file become JSON values.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/batch_signal.h"
#include "util/json.h"

namespace fennix::batch {

struct ClusterFile {
  std::vector<Signal> signals;  // file order; identifiers not drawn yet (`id` is the record's own)
  std::vector<std::string> derived_ids;  // normalize::derived_signal_id of each Signal
  std::vector<size_t> key_hashes;        // std::hash of each Signal's dedupe_key
  Json hypotheses = Json::array();       // each with its "cluster"
  std::string warning;                   // why the file was skipped
};

// The whole file with a UTF-8 byte-order mark removed and invalid UTF-8 repaired. Throws
// std::runtime_error naming the reason when it cannot be read.
std::string read_input_text(const std::filesystem::path& path);

// The records of a file that is either an array of them or an object with "signals" and
// "hypotheses" arrays; elements that are not objects are passed over, and a repeated member
// counts as its last occurrence. A file that is not JSON gives nothing but the warning. Shares
// nothing, so that files are read side by side.
ClusterFile read_cluster_file(const std::filesystem::path& path, std::string_view cluster,
                              std::string_view collected_at);

}  // namespace fennix::batch
