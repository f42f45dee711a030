/*
 * Finds the Windows installer on disk, describes it and sends it. Both routes rely on facts, which
 * tries the candidate paths in order and returns the first file it can read, reusing the SHA-256
 * while path and modification time stay the same. If QUESSA_DOWNLOAD_URL is set, serve_file
 * redirects there and needs no local file.
 */
#include "site/installer.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "api/handler.h"
#include "site/site_files.h"
#include "start/launcher.h"
#include "util/hash.h"
#include "util/text.h"
#include "util/timefmt.h"
#include "version.h"

namespace fennix::site {
namespace fs = std::filesystem;
namespace {

// An unset variable and a blank one both give an empty string, which the callers treat as not set.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? text::trim(v) : "";
}

std::string installer_name() { return std::string("Tolvane-Setup-") + VERSION + ".exe"; }

// Where an installer may be, in order. The running program is never one of them: on this
// platform it is not a Windows installer, whatever name the download would give it.
std::vector<fs::path> candidates() {
  std::vector<fs::path> out;
  // The configured path goes first but is not binding: if it is not a regular file, facts moves on
  // to the next candidate.
  if (std::string path = env("QUESSA_INSTALLER_PATH"); !path.empty()) out.emplace_back(path);
  launcher::AppDirs dirs = launcher::app_dirs();
  std::string quessa = std::string("Quessa-Setup-") + VERSION + ".exe";
  if (dirs.packaged) {
    for (const std::string& name : {installer_name(), std::string("Tolvane-Setup.exe"), quessa})
      out.push_back(dirs.base / name);
  } else {
    fs::path dist = dirs.base / "dist";
    for (const fs::path& p : {dist / "installer" / installer_name(), dist / "installer" / quessa,
                              dist / "Tolvane.exe", dist / "Fennix.exe"})
      out.push_back(p);
  }
  return out;
}

}  // namespace

std::optional<InstallerFacts> InstallerDownload::facts() {
  std::error_code ec;
  for (const fs::path& path : candidates()) {
    if (!fs::is_regular_file(path, ec)) continue;
    auto mtime = fs::last_write_time(path, ec);
    if (ec) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The lock is released before hashing, so a large file does not hold up requests that need
      // only the cached facts. Two threads that meet a new file together may both hash it, and the
      // later one's result is kept.
      if (cached_ && cached_->path == path && cached_->mtime == mtime) return cached_;
    }
    auto digest = hash::sha256_file_hex(path.string());
    if (!digest) continue;
    InstallerFacts facts{path, fs::file_size(path, ec), mtime, *digest};
    std::lock_guard<std::mutex> lock(mu_);
    cached_ = facts;
    return facts;
  }
  return std::nullopt;
}

void InstallerDownload::serve_file(api::Handler& h) {
  if (std::string url = env("QUESSA_DOWNLOAD_URL"); !url.empty()) {
    h._send(302, "", "text/plain; charset=utf-8",
            {{"Location", url}, {"Cache-Control", "no-store"}});
    return;
  }
  auto installer = facts();
  std::ifstream in;
  // A file that vanished after facts looked at it fails to open, and the check below answers as if
  // there were none.
  if (installer) in.open(installer->path, std::ios::binary);
  if (!in.is_open()) {
    h._error("安装包尚未生成；请先运行 build。", 404);
    return;
  }
  // The size is taken from the open file, so the promised length is what this version holds.
  in.seekg(0, std::ios::end);
  auto size = static_cast<std::uintmax_t>(in.tellg());
  // Back to the start; otherwise the stream would be read from its end and send nothing.
  in.seekg(0);
  // The visitor's copy gets the versioned name, even when the file on disk is called something
  // else.
  h._send_stream(in, size, "application/octet-stream",
                 {{"Content-Disposition", "attachment; filename=\"" + installer_name() + "\""},
                  {"Cache-Control", "no-store"}});
}

void InstallerDownload::serve_version(api::Handler& h) {
  auto installer = facts();
  if (!installer) {
    h._error("安装包尚未生成", 404);
    return;
  }
  Json out = Json::object();
  out["ok"] = true;
  out["name"] = "Tolvane";
  out["version"] = VERSION;
  out["file"] = installer_name();
  out["size"] = installer->size;
  // Rounded to one decimal by way of tenths: 12,900,000 bytes are 12.302 MB, then 123.02, 123 and
  // 12.3.
  out["size_mb"] = std::round(static_cast<double>(installer->size) / (1024.0 * 1024.0) * 10) / 10;
  out["sha256"] = installer->sha256;
  out["platform"] = "Windows 10/11 64-bit";
  out["updated_at"] = timefmt::local(to_time_t(installer->mtime));
  out["download_url"] = "/download/app";
  h._json(out);
}

}  // namespace fennix::site
