#include "report/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "report/html.h"
#include "report/markdown.h"
#include "report/workbook.h"
#include "util/text.h"
#include "util/timefmt.h"
#include "version.h"

namespace fennix::report {
namespace {

constexpr std::string_view kTextTemporary = ".tmp-XXXXXX";  // mkstemp fills in the X's
constexpr std::string_view kWorkbookTemporary = ".xlsx.tmp";

bool forbidden(char32_t c) {
  return c < 0x20 || c == 0x7F ||
         std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos;
}

}  // namespace

void write_text(const std::filesystem::path& path, const std::string& content) {
  // Written beside the file and renamed into place: a crash or a full disk leaves the file
  // whole or absent, never a 0-byte file under its final name.
  std::string tmp = path.string() + std::string(kTextTemporary);
  int fd = ::mkstemp(tmp.data());
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    if (fd >= 0) ::unlink(tmp.c_str());
    throw std::runtime_error("无法写入 " + path.string() + ": " + std::strerror(error));
  }
}

bool is_temporary_name(std::string_view name) {
  const size_t stem = kTextTemporary.find('X');
  return name.ends_with(kWorkbookTemporary) ||
         (name.size() > kTextTemporary.size() &&
          name.substr(name.size() - kTextTemporary.size(), stem) == kTextTemporary.substr(0, stem));
}

namespace {

// The first of base, base-2, base-3, … that no earlier report uses (every report has its
// Markdown and HTML files).
std::string unused_base(const std::filesystem::path& dir, const std::string& base) {
  std::error_code ec;
  for (int n = 1;; ++n) {
    std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    if (!std::filesystem::exists(dir / (candidate + ".md"), ec) &&
        !std::filesystem::exists(dir / (candidate + ".html"), ec))
      return candidate;
  }
}

// Held while a report is written: names are chosen and files created under it.
std::mutex g_writing;

}  // namespace

std::string report_base_name(std::string_view brand_name, bool external, std::time_t now) {
  // A file name holds 255 bytes: the brand keeps its first characters, the rest of the name
  // (at most 45 bytes) always fits.
  constexpr size_t kBrandChars = 60;
  std::u32string kept;
  for (char32_t c : text::to_u32(brand_name)) {
    if (!forbidden(c) && kept.size() < kBrandChars) kept += c;
  }
  std::string name = text::trim(text::to_utf8(kept));
  if (name.empty()) name = APP_NAME;
  return name + "报告" + (external ? "-对外版" : "") + "-" +
         timefmt::local(now, timefmt::kStampMinute);
}

Json generate(const ReportData& data, const std::filesystem::path& out_dir, bool external) {
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) throw std::runtime_error("无法创建报告文件夹 " + out_dir.string() + ": " + ec.message());
  std::lock_guard<std::mutex> writing(g_writing);
  std::string base = unused_base(out_dir, report_base_name(data.brand.name, external, data.now));
  std::filesystem::path md = out_dir / (base + ".md");
  std::filesystem::path html = out_dir / (base + ".html");
  write_text(md, build_markdown(data, external));
  write_text(html, build_html(data, external));
  std::string xlsx;
  if (!external) {
    std::filesystem::path path = out_dir / (base + ".xlsx");
    // Built under a temporary name and renamed into place, like the text files.
    std::filesystem::path building = out_dir / (base + std::string(kWorkbookTemporary));
    try {
      build_xlsx(data, building.string());
      std::filesystem::rename(building, path);
      xlsx = path.string();
    } catch (const std::exception& e) {
      std::printf("报告工作簿生成失败：%s\n", e.what());
      // Only a half-written workbook of ours is removed, never a folder in the way.
      if (std::filesystem::is_regular_file(building, ec)) std::filesystem::remove(building, ec);
    }
  }
  return Json{{"md", md.string()}, {"html", html.string()}, {"xlsx", xlsx}, {"external", external}};
}

}  // namespace fennix::report
