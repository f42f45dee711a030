// Batch normalisation: people or agents collect raw Signals in one JSON file per topic cluster,
// data/raw/<date>/collect-<cluster>.json; the batch run turns all of them into one library of
// standard Signals (normalised, deduplicated, scored and sorted) in data/signals/ — signals.json,
// which is also the form of the first-run seed file, signals.jsonl and the digest digest.md —
// and gathers the collectors' hypotheses into data/hypotheses/hypotheses.json.
//
// Thread-safety: the functions share no state, but two runs on one data folder at the same time
// overwrite each other's output files.
#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/batch_signal.h"
#include "util/json.h"

namespace fennix::batch {

// The folder that holds raw/, signals/ and hypotheses/: the one named by FENNIX_BATCH_ROOT when
// it is set; else `data` beside the executable of an installed program (one with
// ../share/tolvane), else `data` in the source checkout, or beside the executable when
// `source_dir` is empty.
std::filesystem::path data_dir(const std::filesystem::path& exe_dir,
                               const std::filesystem::path& source_dir);

// A UTF-8 byte-order mark is accepted and invalid UTF-8 is repaired. Throws std::runtime_error
// naming the reason when the file cannot be read or is not JSON.
Json read_json(const std::filesystem::path& path);
// UTF-8, indented by 1, non-ASCII as it is; missing folders are created and the file is replaced
// only once it is complete. Throws std::runtime_error when it cannot be written.
void write_json(const std::filesystem::path& path, const Json& value);

// The Signals of one raw file, in file order; a file that cannot be parsed gives none and a
// warning on `log`. Identifiers are drawn against `used_ids`, which records them.
std::vector<Signal> load_cluster_file(const std::filesystem::path& path, std::string_view cluster,
                                      std::unordered_set<std::string>& used_ids,
                                      std::string_view collected_at, std::ostream& log = std::cout);

// The Markdown digest: one line per Signal grouped by cluster, then the hypotheses.
std::string build_digest(const std::vector<Signal>& signals, const Json& hypotheses);

// First removes what a run killed midway left in signals/ and hypotheses/ (every *.tmp file:
// two runs at once are not supported, see above). Then processes every date folder of
// data_dir/raw, or only the one named `date_filter`, writes the
// output files and returns the statistics: `signals`, `duplicates`, `files` and the counts
// `by_source`, `by_money`, `by_lang`, `by_confidence`. Without input files nothing is written
// and the three counts are 0. Progress and warnings go to `log`, from the calling thread only;
// the input files are read on a few threads of the run's own. Throws std::runtime_error when
// an output file cannot be written.
Json run(const std::filesystem::path& data_dir,
         const std::optional<std::string>& date_filter = std::nullopt,
         std::ostream& log = std::cout);

}  // namespace fennix::batch
