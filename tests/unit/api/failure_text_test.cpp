// What a user reads when a request fails where no route expected it.
#include "api/failure_text.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/sqlite.h"

namespace fennix::api {
namespace {

// Checks how an exception becomes the sentence a user reads and the HTTP status that goes with it.
// SQLite errors are told apart by code, not by message, and get advice that fits; other exceptions
// keep their own text inside a general sentence.
TEST(FailureText, NamesAFullDiskAndAReadOnlyDatabaseWithWhatToDo) {
  EXPECT_EQ(failure_text(sqlite::Error(SQLITE_FULL, "database or disk is full")),
            "磁盘空间不足，这次的改动没有保存：请清理磁盘后重试（database or disk is full）");
  // An extended code: 1032 = 8 + 4 * 256, whose low byte is SQLITE_READONLY, so the primary code
  // must decide.
  EXPECT_EQ(failure_text(sqlite::Error(SQLITE_READONLY_DBMOVED,
                                       "attempt to write a readonly "
                                       "database")),
            "数据库只能读不能写，这次的改动没有保存：请检查数据目录的写入权限后重启程序（attempt "
            "to write a readonly database）");
  EXPECT_EQ(failure_text(sqlite::Error(SQLITE_READONLY, "attempt to write a readonly database"),
                         "/data/fennix.db"),
            "数据库文件 /data/fennix.db 只能读不能写，这次的改动没有保存：请检查这个文件和它所在"
            "文件夹的写入权限后重启程序（attempt to write a readonly database）");
  EXPECT_EQ(failure_text(std::runtime_error("boom")),
            "处理请求时出错：boom（请重试；一直出现时请查看数据目录里的 app.log）");
}

TEST(FailureText, AnUnreachableDatabaseServerIsUnavailableForAWhile) {
  const sqlite::Error down(sqlite::kUnreachable, "store: cannot reach the database: refused");
  EXPECT_EQ(failure_text(down), "数据库暂时连不上，请稍后再试");
  // 503 marks a passing outage; other failures stay 500.
  EXPECT_EQ(failure_status(down), 503);
  EXPECT_EQ(failure_status(sqlite::Error(SQLITE_FULL, "full")), 500);
  EXPECT_EQ(failure_status(std::runtime_error("boom")), 500);
}

}  // namespace
}  // namespace fennix::api
