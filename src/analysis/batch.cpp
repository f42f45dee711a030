/*
 * Merges the collected JSON files under raw/ into one deduplicated, ranked signal library and
 * writes it in several forms. `run` lists the inputs in a fixed order, reads a few ahead on other
 * threads, then gives out identifiers and feeds `Library` on its own thread, so the result does
 * not depend on which read finishes first. The sorted signals and gathered hypotheses are then
 * written by four parallel tasks that only read them. Identifiers must be drawn before a signal
 * enters the library, because the library may use them as keys.
 */
#include "analysis/batch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <map>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/batch_reader.h"
#include "analysis/batch_signal.h"
#include "analysis/normalize.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::batch {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPrefix = "collect-";
constexpr std::string_view kSuffix = ".json";

constexpr size_t kReadersAhead = 8;

// Large outputs are built in a buffer that goes to the file whenever it has grown this big.
constexpr size_t kFlushBytes = 1 << 20;

// Does nothing below the threshold, so each caller must write whatever is left in the buffer once
// its loop ends.
void flush_if_full(std::ostream& out, std::string& buffer) {
  if (buffer.size() < kFlushBytes) return;
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  buffer.clear();
}

std::runtime_error file_error(const fs::path& path, std::string_view what) {
  return std::runtime_error(path.string() + ": " + std::string(what));
}

// Writes through a temporary beside the target so that a failed run never leaves half a file.
void write_file(const fs::path& path, const std::function<void(std::ostream&)>& fill) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw file_error(path.parent_path(), ec.message());
  fs::path tmp = path;
  // The temporary sits in the target's own folder, which keeps the final rename within one file
  // system.
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw file_error(path, std::strerror(errno));
    fill(out);
    // Buffered bytes may fail only when they reach the disk, so the flush has to come before the
    // state check; otherwise a full disk could go unnoticed until after the rename.
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      throw file_error(path, std::strerror(errno));
    }
  }
  // The stream's block has ended by now, so the file is closed; Windows may refuse to rename a
  // file that is still open.
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw file_error(path, ec.message());
  }
}

// The library file: the head's members, then the Signals under "signals", indented by 1.
void write_library(const fs::path& path, Json head, const std::vector<Signal>& signals) {
  head["signals"] = Json::array();
  // The head as the generic writer indents it, with the records written where its empty
  // array stands.
  const std::string text = json::dump(head, 1);
  // The search runs from the end for the empty array just added. The head must therefore hold no
  // other "[]" after it, whether as a value or inside a string.
  const size_t array_at = text.rfind("[]");
  write_file(path, [&](std::ostream& out) {
    // The text is split between the two brackets: this part ends with "[" and the remainder starts
    // with "]". With no signals the two halves meet again as "[]".
    std::string buffer = text.substr(0, array_at + 1);
    for (size_t i = 0; i < signals.size(); ++i) {
      buffer += i ? ",\n" : "\n";
      append_indented(buffer, signals[i], 2);
      flush_if_full(out, buffer);
    }
    // The closing bracket goes on its own line, indented by one space to line up with the
    // "signals" key.
    if (!signals.empty()) buffer += "\n ";
    buffer += text.substr(array_at + 1);
    buffer += '\n';
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  });
}

// One compact Signal a line.
void write_lines(const fs::path& path, const std::vector<Signal>& signals) {
  write_file(path, [&](std::ostream& out) {
    std::string buffer;
    for (const Signal& sig : signals) {
      append_compact(buffer, sig);
      buffer += '\n';
      flush_if_full(out, buffer);
    }
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  });
}

// Draws the identifiers of a file's Signals, in file order, against those of the files before.
void draw_ids(std::vector<Signal>& signals, std::unordered_set<std::string>& used) {
  // The identifier that came with the record is only an input here and is overwritten. Since
  // `used` carries over from file to file, changing the file order can change the identifiers.
  for (Signal& sig : signals)
    sig.id = normalize::make_signal_id(sig.cluster, sig.id, sig.url, sig.quote, sig.title, used);
}

struct InputFile {
  fs::path path;
  std::string cluster;
};

std::vector<InputFile> find_inputs(const fs::path& raw_dir,
                                   const std::optional<std::string>& date_filter) {
  std::vector<InputFile> found;
  std::error_code ec;
  // The filter is compared with folder names, so it can only ever select a folder of raw/.
  for (const fs::directory_entry& date : fs::directory_iterator(raw_dir, ec)) {
    if (!date.is_directory(ec)) continue;
    if (date_filter && date.path().filename().string() != *date_filter) continue;
    for (const fs::directory_entry& file : fs::directory_iterator(date.path(), ec)) {
      std::string name = file.path().filename().string();
      // The length test keeps the subtraction below from wrapping around. "collect-abc.json" has
      // 16 characters, less 8 and 5 leaves the cluster "abc"; "collect-.json" passes too, with an
      // empty cluster.
      if (!file.is_regular_file(ec) || name.size() < kPrefix.size() + kSuffix.size() ||
          !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
        continue;
      }
      found.push_back({file.path(),
                       name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size())});
    }
  }
  // Directory listing order is unspecified, so sorting by path is what makes identifiers and the
  // choice between equal duplicates repeatable from run to run.
  std::sort(found.begin(), found.end(), [](const InputFile& a, const InputFile& b) {
    return a.path.string() < b.path.string();
  });
  return found;
}

// The deduplicated library: the first Signal of every key stays, and a later copy takes its
// place only when its score is strictly higher.
class Library {
 public:
  void add(Signal sig) {
    // A signal without a dedupe key is filed under its identifier. The stored index is the size
    // before the push, which is the slot the new record is about to take.
    auto [it, fresh] =
        index_.try_emplace(sig.dedupe_key.empty() ? sig.id : sig.dedupe_key, kept_.size());
    if (fresh) {
      kept_.push_back(std::move(sig));
      return;
    }
    ++duplicates_;
    // The winner takes over the loser's slot, so the index stays valid and the arrival position is
    // kept for ties in the later sort. Scores 5, 7, 7 under one key keep the second record and
    // count two duplicates.
    if (sig.signal_score > kept_[it->second].signal_score) kept_[it->second] = std::move(sig);
  }

  int duplicates() const { return duplicates_; }

  // Best score first, then date text ascending; empties the library.
  std::vector<Signal> take_sorted() {
    // The order is sorted as indices and then applied in place, cycle by cycle, so that each
    // record's two dozen strings move about once and no second array of records is needed.
    std::vector<size_t> order(kept_.size());
    std::iota(order.begin(), order.end(), 0);
    // Being stable, the sort leaves signals with equal score and date in the order their keys
    // first arrived.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const Signal &x = kept_[a], &y = kept_[b];
      return x.signal_score != y.signal_score ? x.signal_score > y.signal_score : x.date < y.date;
    });
    std::vector<bool> placed(kept_.size());
    for (size_t start = 0; start < kept_.size(); ++start) {
      if (placed[start]) continue;
      // `order[i]` names the record that belongs in slot i. For scores 1, 3, 2 the order is 1, 2,
      // 0: the first record is lifted out, 3 moves to slot 0, 2 moves to slot 1, and the lifted
      // record lands in slot 2.
      Signal first = std::move(kept_[start]);
      size_t at = start;
      for (size_t from = order[at]; from != start; at = from, from = order[at]) {
        kept_[at] = std::move(kept_[from]);
        placed[at] = true;
      }
      kept_[at] = std::move(first);
      placed[at] = true;
    }
    index_.clear();
    // A member is not moved implicitly on return, so without the explicit move the whole library
    // would be copied.
    return std::move(kept_);
  }

 private:
  std::vector<Signal> kept_;
  std::unordered_map<std::string, size_t> index_;
  int duplicates_ = 0;
};

// Most frequent value first.
Json tally(const std::vector<Signal>& signals, std::string Signal::*field) {
  // The keys are views into the signals' own strings, so the signals must stay alive and unchanged
  // until the result is built. The map also sorts values by text, an order the stable sort below
  // keeps among equal counts.
  std::map<std::string_view, int> counts;
  for (const Signal& sig : signals) ++counts[sig.*field];
  std::vector<std::pair<std::string_view, int>> sorted(counts.begin(), counts.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::object();
  for (auto& [value, count] : sorted) out[std::string(value)] = count;
  return out;
}

Json statistics(const std::vector<Signal>& signals, int duplicates, size_t files) {
  return Json{{"signals", signals.size()},
              {"duplicates", duplicates},
              {"files", files},
              {"by_source", tally(signals, &Signal::source)},
              {"by_money", tally(signals, &Signal::money_level)},
              {"by_lang", tally(signals, &Signal::lang)},
              {"by_confidence", tally(signals, &Signal::confidence)}};
}

template <typename... Parts>
void append(std::string& out, const Parts&... parts) {
  ((out += parts), ...);
}

// Keeps a quote with line breaks from splitting its digest entry. Each break character becomes one
// space, so a CR LF pair leaves two.
std::string one_line(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

std::string joined_ids(const Json& ids) {
  std::vector<std::string> parts;
  if (ids.is_array()) {
    // An identifier that is not a string, such as a number, is printed as its JSON text; anything
    // but an array gives empty text.
    for (const Json& id : ids) parts.push_back(id.is_string() ? id.get<std::string>() : id.dump());
  }
  return text::join(parts, ",");
}

}  // namespace

fs::path data_dir(const fs::path& exe_dir, const fs::path& source_dir) {
  // A non-empty environment value wins and is used exactly as given, with no "data" appended.
  if (const char* root = std::getenv("FENNIX_BATCH_ROOT"); root && *root) return root;
  std::error_code ec;
  // An error while checking the folder counts as the folder being absent. An empty `source_dir`
  // also selects the folder beside the program, since there is no source tree to use.
  if (fs::is_directory(exe_dir.parent_path() / "share" / "tolvane", ec) || source_dir.empty()) {
    return exe_dir / "data";
  }
  return source_dir / "data";
}

Json read_json(const fs::path& path) {
  const std::string text = read_input_text(path);
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The JSON library's exceptions do not derive from std::runtime_error, so the error is
    // rethrown as one for callers that catch that type.
    throw std::runtime_error(e.what());
  }
}

void write_json(const fs::path& path, const Json& value) {
  // The stream width sets the JSON writer's indent, here one space per level as in the library
  // file.
  write_file(path, [&](std::ostream& out) { out << std::setw(1) << value << "\n"; });
}

std::vector<Signal> load_cluster_file(const fs::path& path, std::string_view cluster,
                                      std::unordered_set<std::string>& used_ids,
                                      std::string_view collected_at, std::ostream& log) {
  // Takes one file through the same read, warn and draw steps as `run`, but without deduplication,
  // and the file's hypotheses are not passed on. Calls that share `used_ids` must follow file
  // order to get the same identifiers.
  ClusterFile file = read_cluster_file(path, cluster, collected_at);
  log << file.warning;
  draw_ids(file.signals, used_ids);
  return std::move(file.signals);
}

std::string build_digest(const std::vector<Signal>& signals, const Json& hypotheses) {
  // Grouping stores pointers into `signals` rather than copies. Clusters come out sorted by name,
  // while signals within a cluster keep the order passed in, which is best score first when called
  // from `run`.
  std::map<std::string_view, std::vector<const Signal*>> by_cluster;
  for (const Signal& sig : signals) by_cluster[sig.cluster].push_back(&sig);

  std::string out;
  append(out,
         "# 需求信号摘要（供 AI 聚类与机会化）\n\n- 生成时间: ", timefmt::now("%Y-%m-%d %H:%M"),
         "\n- 信号总数: ", std::to_string(signals.size()),
         "；采集员假说: ", std::to_string(hypotheses.size()), "\n\n## 一、信号清单（按集群）\n");
  for (const auto& [cluster, members] : by_cluster) {
    append(out, "\n### ", cluster, "（", std::to_string(members.size()), " 条）\n");
    for (const Signal* sig : members) {
      append(out, "- [", sig->id, "] ", sig->platform, " | ", sig->date, " | ", sig->money_level,
             " | ", sig->persona, " | ", sig->pain_zh,
             " | 原话: ", one_line(text::cut(sig->quote, 120)), " | ", sig->url, "\n");
    }
  }
  out += "\n## 二、采集员假说（仅作参考，可能重复/过窄）\n";
  for (const Json& h : hypotheses) {
    append(out, "- [", json::str(h, "cluster"), "] ", json::str(h, "theme"), " | ",
           json::str(h, "one_line"), " | signals: ", joined_ids(json::member(h, "signal_ids")),
           "\n");
  }
  return out;
}

Json run(const fs::path& data_dir, const std::optional<std::string>& date_filter,
         std::ostream& log) {
  const std::string today = timefmt::today();
  const fs::path raw_dir = data_dir / "raw";
  std::vector<InputFile> inputs = find_inputs(raw_dir, date_filter);
  if (inputs.empty()) {
    fs::path pattern = raw_dir / date_filter.value_or("*") / "collect-*.json";
    log << "[error] 没有找到采集文件: " << pattern.string() << "\n";
    // Returns before any output is touched, so files from an earlier run stay as they were.
    return statistics({}, 0, 0);
  }

  std::unordered_set<std::string> used;
  Library library;
  Json hypotheses = Json::array();
  // Files are read a few ahead on other threads; identifiers, the library and the log follow
  // file order here.
  const size_t ahead = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kReadersAhead);
  std::deque<std::future<ClusterFile>> reading;
  size_t next = 0;
  while (next < inputs.size() || !reading.empty()) {
    while (next < inputs.size() && reading.size() < ahead) {
      // The tasks receive views of `input.cluster` and `today`, so `inputs` must not change while
      // reads are pending. Both are declared before `reading` and so outlive its futures, which
      // wait for their tasks when destroyed, also during an exception.
      const InputFile& input = inputs[next++];
      reading.push_back(std::async(std::launch::async, read_cluster_file, input.path,
                                   std::string_view(input.cluster), std::string_view(today)));
    }
    // Waits for the oldest read even if later ones are done, which preserves file order. A failed
    // read rethrows here and ends the run before any output is written.
    ClusterFile file = reading.front().get();
    reading.pop_front();
    log << file.warning;
    draw_ids(file.signals, used);
    for (Signal& sig : file.signals) library.add(std::move(sig));
    for (Json& h : file.hypotheses) hypotheses.push_back(std::move(h));
  }

  const int duplicates = library.duplicates();
  const std::vector<Signal> signals = library.take_sorted();
  const fs::path signals_dir = data_dir / "signals";
  const fs::path library_path = signals_dir / "signals.json";
  const Json head = {{"generated_at", timefmt::now("%Y-%m-%dT%H:%M:%S")},
                     {"count", signals.size()},
                     {"duplicates_removed", duplicates},
                     {"source_files", inputs.size()}};
  // The outputs do not depend on each other, so each is written on a thread of its own.
  std::future<void> writing[] = {
      std::async(std::launch::async, [&] { write_library(library_path, head, signals); }),
      std::async(std::launch::async, [&] { write_lines(signals_dir / "signals.jsonl", signals); }),
      std::async(std::launch::async,
                 [&] {
                   write_json(data_dir / "hypotheses" / "hypotheses.json",
                              Json{{"generated_at", today},
                                   {"count", hypotheses.size()},
                                   {"hypotheses", hypotheses}});
                 }),
      std::async(std::launch::async,
                 [&] {
                   write_file(signals_dir / "digest.md", [&](std::ostream& out) {
                     const std::string digest = build_digest(signals, hypotheses);
                     out.write(digest.data(), static_cast<std::streamsize>(digest.size()));
                   });
                 }),
  };
  // Passes on the first failure in array order, so the statistics and the success line appear only
  // when every output was written. Each file is replaced on its own, so one failing does not undo
  // the others.
  for (std::future<void>& output : writing) output.get();

  // The signal count is taken after deduplication; adding the duplicates gives the number of
  // signals read.
  Json stats = statistics(signals, duplicates, inputs.size());
  log << json::dump(stats, 2) << "\n"
      << "[ok] 写出 " << library_path.string() << " / digest.md / hypotheses.json\n";
  return stats;
}

}  // namespace fennix::batch
