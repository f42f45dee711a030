/*
 * Checks how secret text is sealed with a key kept in a file and opened again, and where and how
 * that file is created. The fixture points FENNIX_KEY_FILE into a temporary folder, so each test
 * starts without a key and the first protect() call makes one. The common rule is that unprotect()
 * returns its input unchanged whenever it cannot open it.
 */
#include "store/secure.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/hash.h"

namespace fennix::testing {
namespace {

class SecureTest : public ::testing::Test {
 protected:
  std::string key_file(const std::string& name = "keys") const {
    return (dir_.path() / name / "tolvane" / "secret.key").string();
  }
  TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and key_file() reads dir_.
  ScopedEnv key_env_{"FENNIX_KEY_FILE", key_file()};
};

TEST_F(SecureTest, EmptyAndPlainValuesPassThrough) {
  EXPECT_EQ(secure::protect(""), "");
  EXPECT_EQ(secure::unprotect(""), "");
  // The prefix alone does not make a sealed value. Bad base64, an empty body and a body of only
  // three bytes all come back as they are.
  for (const char* plain : {"abc", "dpapi:not base64!!", "dpapi:", "dpapi:AAAA"}) {
    EXPECT_EQ(secure::unprotect(plain), plain);
  }
}

TEST_F(SecureTest, ProtectedTextRoundTripsAndHidesThePlainText) {
  std::string long_text;
  // Mixes one-byte and three-byte characters, 2000 bytes in all.
  for (int i = 0; i < 1000; ++i) long_text += i % 2 ? "密" : "k";
  for (const std::string& text :
       {std::string("sk-abc123"), std::string("中文的密钥 🔑"), long_text}) {
    std::string sealed = secure::protect(text);
    ASSERT_TRUE(sealed.starts_with("dpapi:")) << text;
    EXPECT_EQ(sealed.find(text), std::string::npos);
    // Position 6 is just past "dpapi:".
    EXPECT_TRUE(hash::base64_decode(sealed.substr(6)).has_value());
    EXPECT_NE(secure::protect(text), sealed) << "each seal uses a fresh nonce";
    EXPECT_EQ(secure::unprotect(sealed), text);
  }
}

TEST_F(SecureTest, ValueOfAnotherKeyOrDamagedComesBackUnchanged) {
  std::string sealed = secure::protect("sk-secret");
  std::string damaged = sealed;
  // Swaps one base64 character for another valid one, so the text still decodes but to different
  // bytes.
  damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
  EXPECT_EQ(secure::unprotect(damaged), damaged);

  ScopedEnv other("FENNIX_KEY_FILE", key_file("other"));
  EXPECT_EQ(secure::unprotect(sealed), sealed) << "no key file yet";
  // Creates the second key, so the next check covers a wrong key where the last one covered a
  // missing key.
  ASSERT_TRUE(secure::protect("x").starts_with("dpapi:"));
  EXPECT_EQ(secure::unprotect(sealed), sealed) << "a different key";
}

TEST_F(SecureTest, KeyFileIsPrivateToTheUser) {
  secure::protect("x");
  struct stat file {};
  struct stat folder {};
  ASSERT_EQ(stat(key_file().c_str(), &file), 0);
  ASSERT_EQ(stat(std::filesystem::path(key_file()).parent_path().c_str(), &folder), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_size, 32);
}

TEST_F(SecureTest, KeyLocationFollowsTheEnvironment) {
  {
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    // The override must be unset, or the fallback paths would not be used.
    ScopedEnv file("FENNIX_KEY_FILE", std::nullopt);
    EXPECT_EQ(secure::key_path(), "/home/u/.config/tolvane/secret.key");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(secure::key_path(), "/cfg/tolvane/secret.key");
  }
  EXPECT_EQ(secure::key_path(), key_file());
}

TEST_F(SecureTest, ProcessesStartingTogetherAgreeOnOneKey) {
  // No key exists at this path yet, so the children compete to create it.
  ScopedEnv fresh("FENNIX_KEY_FILE", key_file("race"));
  const int kChildren = 6;
  std::vector<std::string> files;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    files.push_back((dir_.path() / ("sealed-" + std::to_string(i))).string());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string sealed = secure::protect("shared secret");
      FILE* out = fopen(files.back().c_str(), "w");
      fputs(sealed.c_str(), out);
      fclose(out);
      // Leaves at once, so the child runs no destructors or test reporting of the parent. Nothing
      // is flushed either, hence the fclose before it.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  for (const std::string& file : files) {
    std::string sealed = read_file(file);
    ASSERT_TRUE(sealed.starts_with("dpapi:")) << file;
    // The parent has a single key, so a child that sealed with another would get its text back
    // still sealed.
    EXPECT_EQ(secure::unprotect(sealed), "shared secret") << file;
  }
}

}  // namespace
}  // namespace fennix::testing
