#include "analysis/batch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <map>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/batch_reader.h"
#include "analysis/batch_signal.h"
#include "analysis/normalize.h"
#include "util/leftovers.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace fennix::batch {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPrefix = "collect-";
constexpr std::string_view kSuffix = ".json";

constexpr size_t kReadersAhead = 12;
// The most records the lookup tables of a run are sized for ahead.
constexpr size_t kReservedRecords = size_t{1} << 20;

// Signals in the order of an output, held by the library.
using Listed = std::vector<const Signal*>;

// Output records are rendered in chunks of this many, a few chunks at a time, each on a thread
// of its own: large enough that starting the threads costs little, small enough that the chunks
// in flight keep peak memory below the library itself.
constexpr size_t kChunkRecords = 1000;
constexpr size_t kRenderersAhead = 4;
// Members of a cluster the digest lists.
constexpr size_t kDigestPerCluster = 50;

std::runtime_error file_error(const fs::path& path, std::string_view what) {
  return std::runtime_error(path.string() + ": " + std::string(what));
}

// What an output is written under before it is renamed into place.
constexpr std::string_view kTemporary = ".tmp";

// Writes through a temporary beside the target so that a failed run never leaves half a file.
void write_file(const fs::path& path, const std::function<void(std::ostream&)>& fill) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw file_error(path.parent_path(), ec.message());
  fs::path tmp = path;
  tmp += kTemporary;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw file_error(path, std::strerror(errno));
    fill(out);
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      throw file_error(path, std::strerror(errno));
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw file_error(path, ec.message());
  }
}

// Renders pieces 0..count-1 in order, a chunk of them at a time on a few threads, and hands each
// chunk's text to `take` in order, so that a large output need never be whole in memory.
void render_chunks(size_t count, const std::function<void(std::string&, size_t)>& append_piece,
                   const std::function<void(const std::string&)>& take) {
  std::deque<std::future<std::string>> rendering;
  // Buffers handed back for the next chunks: fresh ones of this size would be mapped and unmapped
  // again for every chunk.
  std::vector<std::string> spare;
  size_t next = 0;
  while (next < count || !rendering.empty()) {
    while (next < count && rendering.size() < kRenderersAhead) {
      const size_t from = next;
      next = std::min(count, next + kChunkRecords);
      std::string buffer;
      if (!spare.empty()) {
        buffer = std::move(spare.back());
        spare.pop_back();
      }
      rendering.push_back(std::async(
          std::launch::async, [&append_piece, from, to = next, text = std::move(buffer)]() mutable {
            text.clear();
            for (size_t i = from; i < to; ++i) append_piece(text, i);
            return std::move(text);
          }));
    }
    std::string text = rendering.front().get();
    rendering.pop_front();
    take(text);
    spare.push_back(std::move(text));
  }
}

void write_records(std::ostream& out, const Listed& signals,
                   const std::function<void(std::string&, size_t)>& append_record) {
  render_chunks(signals.size(), append_record, [&](const std::string& text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  });
}

// The library file: the head's members, then the Signals under "signals", indented by 1.
void write_library(const fs::path& path, Json head, const Listed& signals) {
  head["signals"] = Json::array();
  // The head as the generic writer indents it, with the records written where its empty
  // array stands.
  const std::string text = json::dump(head, 1);
  const size_t array_at = text.rfind("[]");
  write_file(path, [&](std::ostream& out) {
    out.write(text.data(), static_cast<std::streamsize>(array_at + 1));
    write_records(out, signals, [&](std::string& buffer, size_t i) {
      buffer += i ? ",\n" : "\n";
      append_indented(buffer, *signals[i], 2);
    });
    std::string end = signals.empty() ? "" : "\n ";
    end += text.substr(array_at + 1);
    end += '\n';
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
  });
}

// One compact Signal a line.
void write_lines(const fs::path& path, const Listed& signals) {
  write_file(path, [&](std::ostream& out) {
    write_records(out, signals, [&](std::string& buffer, size_t i) {
      append_compact(buffer, *signals[i]);
      buffer += '\n';
    });
  });
}

// Draws the identifiers of a file's Signals, in file order, against those of the files before.
void draw_ids(ClusterFile& file, std::unordered_set<std::string>& used) {
  for (size_t i = 0; i < file.signals.size(); ++i) {
    Signal& sig = file.signals[i];
    sig.id = normalize::make_signal_id(sig.cluster, sig.id, std::move(file.derived_ids[i]), sig.url,
                                       sig.quote, sig.title, used);
  }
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
// place only when its score is strictly higher. Signals stay in the arrays their files were read
// into, and the outputs read them there, so that no record is moved again.
class Library {
 public:
  // `key_hashes` holds the hash of each Signal's dedupe key, worked out where the file was read.
  void add(std::vector<Signal> signals, const std::vector<size_t>& key_hashes) {
    std::vector<Signal>& file = files_.emplace_back(std::move(signals));
    for (size_t i = 0; i < file.size(); ++i) {
      Signal& sig = file[i];
      auto [it, fresh] = index_.try_emplace(key_of(sig, key_hashes[i]), kept_.size());
      if (fresh) {
        kept_.push_back(&sig);
        continue;
      }
      ++duplicates_;
      Signal*& kept = kept_[it->second];
      if (sig.signal_score <= kept->signal_score) {
        sig = Signal{};
        continue;
      }
      // The index's key points into the kept copy's text, so it follows the copy.
      auto node = index_.extract(it);
      node.key() = key_of(sig, key_hashes[i]);
      index_.insert(std::move(node));
      *kept = Signal{};
      kept = &sig;
    }
  }

  void reserve(size_t records) { index_.reserve(records); }

  int duplicates() const { return duplicates_; }

  // Best score first, then date text ascending, valid while the library lives; no more Signals
  // can be added.
  Listed sorted() {
    index_.clear();
    // Sorted on copies of the keys, so that comparing never reaches into the records. A date is
    // at most ten bytes and never holds a zero byte, so zero padding keeps the text order.
    struct Entry {
      int score;
      std::array<char, 10> date;
      const Signal* sig;
    };
    std::vector<Entry> entries;
    entries.reserve(kept_.size());
    for (const Signal* sig : kept_) {
      Entry& entry = entries.emplace_back(Entry{sig->signal_score, {}, sig});
      sig->date.copy(entry.date.data(), std::min(sig->date.size(), entry.date.size()));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
      if (x.score != y.score) return x.score > y.score;
      return std::memcmp(x.date.data(), y.date.data(), x.date.size()) < 0;
    });
    Listed listed;
    listed.reserve(entries.size());
    for (const Entry& entry : entries) listed.push_back(entry.sig);
    return listed;
  }

 private:
  // A key's text with its hash, so that neither hashing nor a miss reaches into the record.
  struct Key {
    std::string_view text;
    size_t hash;
    bool operator==(const Key& other) const { return hash == other.hash && text == other.text; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const { return key.hash; }
  };

  static Key key_of(const Signal& sig, size_t dedupe_key_hash) {
    if (sig.dedupe_key.empty()) return {sig.id, std::hash<std::string_view>{}(sig.id)};
    return {sig.dedupe_key, dedupe_key_hash};
  }

  std::deque<std::vector<Signal>> files_;
  std::vector<Signal*> kept_;                       // in the order each key first came
  std::unordered_map<Key, size_t, KeyHash> index_;  // into kept_
  int duplicates_ = 0;
};

// Most frequent value first.
Json tally(const Listed& signals, std::string Signal::*field) {
  std::map<std::string_view, int> counts;
  for (const Signal* sig : signals) ++counts[sig->*field];
  std::vector<std::pair<std::string_view, int>> sorted(counts.begin(), counts.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::object();
  for (auto& [value, count] : sorted) out[std::string(value)] = count;
  return out;
}

Json statistics(const Listed& signals, int duplicates, size_t files) {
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

// The digest of Signals in library order: of each cluster its size and its first
// kDigestPerCluster members, so the digest stays readable (and small enough to paste into a
// model) however many records the library holds; every record is in signals.jsonl.
std::string digest_of(const Listed& signals, const Json& hypotheses) {
  std::map<std::string_view, std::vector<const Signal*>> by_cluster;
  for (const Signal* sig : signals) by_cluster[sig->cluster].push_back(sig);
  // The Signals in digest order; a cluster's heading goes before its first member, and the
  // number of members left out after its last one shown.
  std::vector<const Signal*> listed;
  std::vector<size_t> heading, left_out;
  for (const auto& [cluster, members] : by_cluster) {
    const size_t shown = std::min(members.size(), kDigestPerCluster);
    for (size_t m = 0; m < shown; ++m) {
      listed.push_back(members[m]);
      heading.push_back(m == 0 ? members.size() : 0);
      left_out.push_back(m + 1 == shown ? members.size() - shown : 0);
    }
  }

  std::string out;
  append(out,
         "# 需求信号摘要（供 AI 聚类与机会化）\n\n- 生成时间: ", timefmt::now("%Y-%m-%d %H:%M"),
         "\n- 信号总数: ", std::to_string(signals.size()),
         "；采集员假说: ", std::to_string(hypotheses.size()), "\n\n## 一、信号清单（按集群）\n");
  render_chunks(
      listed.size(),
      [&](std::string& part, size_t i) {
        const Signal* sig = listed[i];
        if (heading[i])
          append(part, "\n### ", sig->cluster, "（", std::to_string(heading[i]), " 条）\n");
        append(part, "- [", sig->id, "] ", sig->platform, " | ", sig->date, " | ", sig->money_level,
               " | ", sig->persona, " | ", sig->pain_zh,
               " | 原话: ", one_line(text::cut(sig->quote, 120)), " | ", sig->url, "\n");
        if (left_out[i])
          append(part, "- ……另有 ", std::to_string(left_out[i]), " 条，完整列表见 signals.jsonl\n");
      },
      [&](const std::string& part) { out += part; });
  out += "\n## 二、采集员假说（仅作参考，可能重复/过窄）\n";
  for (const Json& h : hypotheses) {
    append(out, "- [", json::str(h, "cluster"), "] ", json::str(h, "theme"), " | ",
           json::str(h, "one_line"), " | signals: ", joined_ids(json::member(h, "signal_ids")),
           "\n");
  }
  return out;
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
  if (json::beyond_bounds(text)) throw std::runtime_error(json::refusal(text));
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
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
  ClusterFile file = read_cluster_file(path, cluster, collected_at);
  log << file.warning;
  draw_ids(file, used_ids);
  return std::move(file.signals);
}

std::string build_digest(const std::vector<Signal>& signals, const Json& hypotheses) {
  Listed listed;
  listed.reserve(signals.size());
  for (const Signal& sig : signals) listed.push_back(&sig);
  return digest_of(listed, hypotheses);
}

Json run(const fs::path& data_dir, const std::optional<std::string>& date_filter,
         std::ostream& log) {
  // A run killed while writing left its temporaries (a library's can be hundreds of MB).
  for (const char* outputs : {"signals", "hypotheses"})
    leftovers::remove(
        data_dir / outputs, [](std::string_view name) { return name.ends_with(kTemporary); }, true,
        "[normalize]");
  const std::string today = timefmt::today();
  const fs::path raw_dir = data_dir / "raw";
  std::vector<InputFile> inputs = find_inputs(raw_dir, date_filter);
  if (inputs.empty()) {
    fs::path pattern = raw_dir / date_filter.value_or("*") / "collect-*.json";
    log << "[error] 没有找到采集文件: " << pattern.string() << "\n";
    return statistics({}, 0, 0);
  }

  std::unordered_set<std::string> used;
  Library library;
  Json hypotheses = Json::array();
  // Files are read a few ahead on other threads; identifiers and the log follow file order here,
  // while the previous file goes into the library on a thread of its own.
  const size_t ahead = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kReadersAhead);
  std::deque<std::future<ClusterFile>> reading;
  std::future<void> adding;
  size_t next = 0;
  bool sized = false;
  while (next < inputs.size() || !reading.empty()) {
    while (next < inputs.size() && reading.size() < ahead) {
      const InputFile& input = inputs[next++];
      reading.push_back(std::async(std::launch::async, read_cluster_file, input.path,
                                   std::string_view(input.cluster), std::string_view(today)));
    }
    ClusterFile file = reading.front().get();
    reading.pop_front();
    log << file.warning;
    if (!sized) {
      sized = true;
      // Sized once from the first file, so that the tables are not rebuilt as they grow.
      const size_t expected = std::min(file.signals.size() * inputs.size(), kReservedRecords);
      used.reserve(expected);
      library.reserve(expected);
    }
    draw_ids(file, used);
    if (adding.valid()) adding.get();
    adding = std::async(std::launch::async, [&library, signals = std::move(file.signals),
                                             hashes = std::move(file.key_hashes)]() mutable {
      library.add(std::move(signals), hashes);
    });
    for (Json& h : file.hypotheses) hypotheses.push_back(std::move(h));
  }

  if (adding.valid()) adding.get();
  const int duplicates = library.duplicates();
  const Listed signals = library.sorted();
  const fs::path signals_dir = data_dir / "signals";
  const fs::path library_path = signals_dir / "signals.json";
  const Json head = {{"generated_at", timefmt::now("%Y-%m-%dT%H:%M:%S")},
                     {"count", signals.size()},
                     {"duplicates_removed", duplicates},
                     {"source_files", inputs.size()}};
  // The outputs do not depend on each other, so each is written on a thread of its own while
  // the statistics are counted here.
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
                     const std::string digest = digest_of(signals, hypotheses);
                     out.write(digest.data(), static_cast<std::streamsize>(digest.size()));
                   });
                 }),
  };
  Json stats = statistics(signals, duplicates, inputs.size());
  for (std::future<void>& output : writing) output.get();

  log << json::dump(stats, 2) << "\n"
      << "[ok] 写出 " << library_path.string() << " / digest.md / hypotheses.json\n";
  return stats;
}

}  // namespace fennix::batch
