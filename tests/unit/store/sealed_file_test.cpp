// Files sealed in chunks: every size comes back byte for byte, and every change to the sealed
// file — a byte, a chunk dropped, moved or cut off, another user's key — is refused.
#include "store/sealed_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fennix::secure {
namespace {
namespace fs = std::filesystem;

constexpr uint32_t kChunk = 64;
// Magic, file id and chunk size; then each chunk: its length, nonce, ciphertext, tag.
constexpr size_t kHead = 8 + 16 + 4, kRecord = 4 + 12 + kChunk + 16;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

class SealedFileTest : public ::testing::Test {
 protected:
  fs::path at(const char* name) const { return dir_.path() / name; }

  testing::TempDir dir_;
  testing::ScopedEnv key_{"FENNIX_KEY_FILE", (dir_.path() / "key" / "secret.key").string()};
};

TEST_F(SealedFileTest, EverySizeOpensToTheSameBytes) {
  for (size_t size : {0u, 1u, 63u, 64u, 65u, 3u * 64u + 5u}) {
    std::string plain;
    for (size_t i = 0; i < size; ++i) plain += static_cast<char>(i * 7 + 1);
    write(at("plain"), plain);
    ASSERT_TRUE(seal_file(at("plain"), at("sealed"), kChunk)) << size;
    const std::string sealed = read(at("sealed"));
    EXPECT_EQ(sealed.substr(0, 8), "TVSEAL2\n");
    if (size >= 16) {
      EXPECT_EQ(sealed.find(plain.substr(0, 16)), std::string::npos) << size;
    }
    open_file(at("sealed"), at("opened"));
    EXPECT_EQ(read(at("opened")), plain) << size;
  }
}

TEST_F(SealedFileTest, AnyChangeToTheSealedFileIsRefused) {
  write(at("plain"), std::string(3 * kChunk + 10, 'x'));  // three full chunks and a short one
  ASSERT_TRUE(seal_file(at("plain"), at("sealed"), kChunk));
  const std::string sealed = read(at("sealed"));
  ASSERT_EQ(sealed.size(), kHead + 3 * kRecord + (4 + 12 + 10 + 16));
  auto chunk = [&](int n) { return sealed.substr(kHead + n * kRecord, kRecord); };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a byte changed",
       [&] {
         std::string s = sealed;
         s[kHead + kRecord + 30] ^= 1;
         return s;
       }()},
      {"the last chunk dropped", sealed.substr(0, kHead + 3 * kRecord)},
      {"two chunks swapped", sealed.substr(0, kHead) + chunk(1) + chunk(0) + chunk(2) +
                                 sealed.substr(kHead + 3 * kRecord)},
      {"cut inside a chunk", sealed.substr(0, sealed.size() - 5)},
      {"only the head", sealed.substr(0, kHead)},
      {"no sealed file", "SQLite format 3"},
  };
  for (const Case& c : cases) {
    write(at("changed"), c.bytes);
    EXPECT_THROW(open_file(at("changed"), at("opened")), std::runtime_error) << c.what;
  }
  testing::ScopedEnv other("FENNIX_KEY_FILE", (dir_.path() / "other" / "secret.key").string());
  ASSERT_TRUE(seal_file(at("plain"), at("unused"), kChunk));  // makes the other user's key
  EXPECT_THROW(open_file(at("sealed"), at("opened")), std::runtime_error) << "another key";
}

}  // namespace
}  // namespace fennix::secure
