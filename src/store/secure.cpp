#include "store/secure.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "store/secure_key.h"
#include "util/console.h"
#include "util/hash.h"
#include "util/text.h"

namespace fennix::secure {
namespace {

namespace fs = std::filesystem;

// A sealed blob is nonce, ciphertext and tag in that order, so 40 bytes of text give 12 + 40 + 16
// = 68 bytes.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Bound into every seal like DPAPI's data description, so a blob made for something else fails.
constexpr std::string_view kPurpose = "tolvane-ai-key";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<std::string> read_key(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // AES-256 reads exactly 32 bytes through a bare pointer, so a key of another length must not get
  // past here.
  if (key.size() != kKeySize) return std::nullopt;
  return key;
}

// Creates each missing folder of `dir` as 0700; folders that exist keep their mode.
bool make_private_dirs(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    // mkdir also reports EEXIST when a plain file holds the name, hence the directory check at the
    // end.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return fs::is_directory(current);
}

// The new key is written whole under a private temporary name and then linked into place, so a
// process that starts at the same moment sees either no key file or the complete one, and both
// end up reading the key that won.
std::optional<std::string> create_key(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (!make_private_dirs(dir.empty() ? fs::path(".") : dir)) return std::nullopt;
  std::string temp = path.string() + ".tmp-" + hash::random_hex(12);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  std::string key = hash::random_bytes(kKeySize);
  bool written =
      ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // link fails with EEXIST when another process was first. That counts as success and the winner's
  // file stays; a rename would replace it and orphan values already sealed under its key.
  if (written && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) written = false;
  // unlink may change errno, so it is saved first. The temporary name goes in either case; after a
  // successful link the key lives on under its final name.
  int error = errno;
  ::unlink(temp.c_str());
  if (!written) {
    errno = error;  // for the caller's message
    return std::nullopt;
  }
  return read_key(path);
}

}  // namespace

// Keys by file, read once per process; a failed read is not remembered, so a key file that
// appears later is picked up.
std::optional<std::string> user_key(bool create) {
  static std::mutex mutex;
  static std::map<std::string, std::string> keys;
  std::string path = key_path();
  std::lock_guard<std::mutex> guard(mutex);
  if (auto it = keys.find(path); it != keys.end()) return it->second;
  std::optional<std::string> key = read_key(path);
  if (!key && create) {
    if (fs::exists(path)) {
      key = read_key(path);  // another process linked its key into place since the first read
    } else {
      key = create_key(path);
      // Said once per key file: every later value is stored as given as well.
      static std::set<std::string> warned;
      if (!key && warned.insert(path).second)
        say("无法创建本机密钥文件 " + path + "（" + std::strerror(errno) +
            "）：模型密钥和邮箱密码将不加密保存；请检查该文件夹的写入权限");
    }
  }
  if (key) keys[path] = *key;
  return key;
}

namespace {

// EVP_EncryptUpdate and EVP_DecryptUpdate take an int length, so a larger text goes through in
// pieces; the bytes written are added to `total`. False when a piece fails.
template <typename Update>
bool update_in_pieces(Update update, EVP_CIPHER_CTX* ctx, unsigned char* dst,
                      const unsigned char* src, size_t size, size_t& total) {
  constexpr size_t kPiece = 1u << 30;
  for (size_t at = 0; at < size; at += kPiece) {
    int len = 0;
    if (update(ctx, dst + total, &len, src + at, static_cast<int>(std::min(kPiece, size - at))) !=
        1)
      return false;
    total += static_cast<size_t>(len);
  }
  return true;
}

std::optional<std::string> seal(const std::string& key, std::string_view plain) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string nonce = hash::random_bytes(kNonceSize);
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int len = 0;
  size_t total = 0;
  if (!ctx || nonce.size() != kNonceSize ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(kPurpose.data()),
                        static_cast<int>(kPurpose.size())) != 1 ||
      !update_in_pieces(EVP_EncryptUpdate, ctx.get(), dst + kNonceSize,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        total)) {
    return std::nullopt;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), dst + kNonceSize + total, &len) != 1) return std::nullopt;
  total += static_cast<size_t>(len);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + kNonceSize + total) !=
      1) {
    return std::nullopt;
  }
  out.resize(kNonceSize + total + kTagSize);
  return out;
}

std::optional<std::string> open_seal(const std::string& key, std::string_view blob) {
  if (blob.size() < kNonceSize + kTagSize) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const auto* src = reinterpret_cast<const unsigned char*>(blob.data());
  size_t body = blob.size() - kNonceSize - kTagSize;
  std::string out(body, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  std::string tag(blob.substr(kNonceSize + body));
  int len = 0;
  size_t total = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), src) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(kPurpose.data()),
                        static_cast<int>(kPurpose.size())) != 1 ||
      !update_in_pieces(EVP_DecryptUpdate, ctx.get(), dst, src + kNonceSize, body, total) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) {
    return std::nullopt;
  }
  if (EVP_DecryptFinal_ex(ctx.get(), dst + total, &len) != 1) return std::nullopt;
  out.resize(total + static_cast<size_t>(len));
  return out;
}

}  // namespace

std::string fingerprint(std::string_view text) {
  std::optional<std::string> key = user_key(true);
  if (!key) return hash::sha256_hex(text);
  static const std::string kFingerprintPurpose = "tolvane fingerprint v1";
  return hash::to_hex(hash::hmac_sha256(hash::hmac_sha256(*key, kFingerprintPurpose), text));
}

std::string key_path() {
  if (const char* file = std::getenv("FENNIX_KEY_FILE"); file && *file) return file;
  fs::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".config";
  } else {
    return "";
  }
  return (base / "tolvane" / "secret.key").string();
}

std::string protect(std::string_view text) {
  if (text.empty()) return "";
  try {
    std::optional<std::string> key = user_key(true);
    if (!key) return std::string(text);
    std::optional<std::string> blob = seal(*key, text);
    if (!blob) return std::string(text);
    return std::string(kPrefix) + hash::base64_encode(*blob);
  } catch (...) {
    return std::string(text);
  }
}

std::string unprotect(std::string_view text) {
  if (text.empty()) return "";
  if (!text.starts_with(kPrefix)) return std::string(text);
  try {
    std::optional<std::string> blob = hash::base64_decode(text.substr(kPrefix.size()));
    if (!blob) return std::string(text);
    std::optional<std::string> key = user_key(false);
    if (!key) return std::string(text);
    std::optional<std::string> plain = open_seal(*key, *blob);
    if (!plain) return std::string(text);
    return text::valid_utf8(*plain);
  } catch (...) {
    return std::string(text);
  }
}

}  // namespace fennix::secure
