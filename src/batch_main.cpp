// tolvane-normalize [DATE]: turns the raw collection files into the signal library and digest.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "analysis/batch.h"
#include "util/json.h"

namespace fs = std::filesystem;

namespace {

#ifdef FENNIX_SOURCE_DIR
// Stays an empty path when the build doesn't define FENNIX_SOURCE_DIR, so data_dir must cope with
// an empty second argument.
const fs::path kSourceDir = FENNIX_SOURCE_DIR;
#else
const fs::path kSourceDir;
#endif

// On Linux the /proc link names the running binary whatever the working directory. If it can't be
// read, argv0 is resolved against the current directory instead. Both calls report through ec
// rather than throwing.
fs::path executable_dir(const char* argv0) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = fs::absolute(argv0, ec);
  return exe.parent_path();
}

void usage() {
  std::cout << "用法: tolvane-normalize [日期]\n"
               "  把 data/raw/<日期>/collect-<集群>.json 整理成信号库 data/signals/signals.json、"
               "signals.jsonl、digest.md 和 data/hypotheses/hypotheses.json。\n"
               "  不给日期时处理所有日期文件夹；环境变量 FENNIX_BATCH_ROOT 可指定 data 文件夹。\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> date;
  if (argc > 2) {
    usage();
    return 2;
  }
  // Apart from the two help flags, a single argument goes to batch::run as the date, just as
  // typed.
  if (argc == 2) {
    std::string arg = argv[1];
    if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    }
    date = arg;
  }

  fs::path data = fennix::batch::data_dir(executable_dir(argv[0]), kSourceDir);
  try {
    fennix::Json stats = fennix::batch::run(data, date);
    // A run that handled no files exits with 1, so a calling script doesn't take it for success.
    if (stats["files"].get<int>() == 0) {
      std::cout << "  请把采集文件放在 "
                << (data / "raw" / "<日期>" / "collect-<集群>.json").string()
                << "，或用环境变量 FENNIX_BATCH_ROOT 指定 data 文件夹。\n";
      return 1;
    }
  } catch (const std::runtime_error& e) {
    // This handler must stay ahead of the std::exception one, which would otherwise catch these
    // errors too. std::filesystem errors derive from runtime_error and land here.
    std::cout << "[error] 写出失败: " << e.what() << "\n  请确认该文件夹存在且可写后重试。\n";
    return 1;
  } catch (const std::exception& e) {
    std::cout << "[error] 整理中断: " << e.what() << "\n  请检查采集文件后重试。\n";
    return 1;
  }
  return 0;
}
