// The batch normaliser on 100 000 raw records in 50 cluster files, one in five a repeat of a post
// of the first file (same link, other cluster, other score); prints wall time and peak memory
// beside the I/O floor: reading the same inputs and writing outputs of the same bytes, each the
// best of three alternating rounds. An argument sets the records per file instead (a small run for
// callgrind).
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/batch.h"
#include "util/json.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 50;
int per_file = 2000;
// Deliberately uneven spellings: mixed case, trailing text, a word and a Chinese label, so that
// the normaliser has real work on the field.
constexpr const char* kLevels[] = {"L3", "l2 explicit", "L1", "L0", "none", "愿付"};
constexpr const char* kFrequency[] = {"daily", "Weekly", "monthly", "one-off", ""};

// On Linux ru_maxrss is in KiB, hence the division. It is a high-water mark that cannot fall, so a
// reading covers everything the process did before it.
double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

fennix::Json raw_record(int file, int i) {
  int n = file * per_file + i;
  int post = (i % 5 == 4 && file > 0) ? i : n;
  fennix::Json r = {
      {"source", n % 3 == 0 ? "reddit" : (n % 3 == 1 ? "v2ex" : "xiaohongshu")},
      {"platform", n % 2 ? "r/smallbusiness" : "小红书"},
      {"url", "https://example.com/t/" + std::to_string(post)},
      {"date", "2026-" + std::to_string(10 + n % 3) + "-" + std::to_string(10 + n % 18)},
      {"lang", n % 2 ? "en" : "zh"},
      {"title", "Invoice reconciliation takes forever #" + std::to_string(post)},
      {"quote",
       "Every month I spend two evenings matching invoices by hand across three shops, "
       "我愿意每月付 30 元让它自动完成 " +
           std::to_string(post)},
      {"persona", n % 4 ? "shop owner with three stores" : "店主"},
      {"pain", "manual invoice matching"},
      {"money_signal", n % 2 ? "would pay $30 a month" : ""},
      {"money_level", kLevels[n % 6]},
      {"frequency", kFrequency[n % 5]},
      {"ai_fit", n % 7 ? "A" : "c"},
      {"confidence", n % 3 ? "high" : "Medium"},
      {"notes", "benchmark"},
  };
  // Half the records bring an id, reused across files.
  if (n % 2) r["id"] = "raw-" + std::to_string(n % 1000);
  return r;
}

void write_inputs(const fs::path& raw) {
  for (int f = 0; f < kFiles; ++f) {
    fennix::Json doc = {
        {"signals", fennix::Json::array()},
        {"hypotheses",
         {{{"theme", "t" + std::to_string(f)}, {"one_line", "idea"}, {"signal_ids", {"raw-1"}}}}}};
    for (int i = 0; i < per_file; ++i) doc["signals"].push_back(raw_record(f, i));
    fs::path file = raw / ("2026-10-" + std::to_string(10 + f % 5)) /
                    ("collect-cluster" + std::to_string(f) + ".json");
    fennix::json::write_file(file.string(), doc, 1);
  }
}

// Binary mode keeps the byte count equal to the file size.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The outputs of a run, as written.
std::vector<std::pair<fs::path, std::string>> outputs_of(const fs::path& root) {
  std::vector<std::pair<fs::path, std::string>> outputs;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().parent_path().parent_path() != root / "raw" &&
        entry.path().extension() != ".copy")
      outputs.emplace_back(entry.path(), slurp(entry.path()));
  }
  return outputs;
}

// Reads every input file whole, then writes the normaliser's outputs again as they are.
double io_floor(const fs::path& root, const std::vector<std::pair<fs::path, std::string>>& outputs,
                size_t& bytes) {
  auto start = std::chrono::steady_clock::now();
  bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "raw"))
    if (entry.is_regular_file()) bytes += slurp(entry.path()).size();
  for (const auto& [path, content] : outputs) {
    std::ofstream out(path.string() + ".copy", std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) per_file = std::max(1, std::atoi(argv[1]));
  char tmpl[] = "/tmp/batch-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = tmpl;
  write_inputs(root / "raw");
  double before = peak_mib();

  // Both sides are measured in alternating rounds and compared at their best: the page cache's
  // write-back makes single runs of either swing by a factor of three on a busy disk.
  constexpr int kRounds = 3;
  double best_run = 1e9, best_floor = 1e9, peak = 0;
  fennix::Json stats;
  std::vector<std::pair<fs::path, std::string>> outputs;
  size_t bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::ostringstream log;
    auto start = std::chrono::steady_clock::now();
    stats = fennix::batch::run(root, std::nullopt, log);
    double run = seconds_since(start);
    // The peak of the first run, before the floor's copies of the outputs are held.
    if (round == 0) peak = peak_mib();
    if (outputs.empty()) outputs = outputs_of(root);
    double floor = io_floor(root, outputs, bytes);
    std::printf("round %d: normaliser %.3f s, I/O floor %.3f s\n", round + 1, run, floor);
    best_run = std::min(best_run, run);
    best_floor = std::min(best_floor, floor);
  }

  std::printf("records: %d in %d files\n", kFiles * per_file, kFiles);
  std::printf("kept: %lld  duplicates: %lld\n", stats["signals"].get<long long>(),
              stats["duplicates"].get<long long>());
  std::printf("wall time: %.2f s (best of %d)\n", best_run, kRounds);
  std::printf("peak RSS: %.1f MiB (%.1f MiB before the run)\n", peak, before);
  std::printf("I/O floor: %.3f s (%.1f MiB read; best of %d)\n", best_floor, bytes / 1048576.0,
              kRounds);
  std::printf("normaliser / I/O floor: %.1fx\n", best_run / best_floor);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
