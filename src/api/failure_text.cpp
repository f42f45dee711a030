#include "api/failure_text.h"

#include <sqlite3.h>

#include "store/sqlite.h"

namespace fennix::api {

std::string failure_text(const std::exception& error) {
  std::string cause = error.what();
  if (const auto* db = dynamic_cast<const sqlite::Error*>(&error)) {
    switch (db->code() & 0xFF) {
      case SQLITE_FULL:
        return "磁盘空间不足，这次的改动没有保存：请清理磁盘后重试（" + cause + "）";
      case SQLITE_READONLY:
        return "数据库只能读不能写，这次的改动没有保存：请检查数据目录的写入权限后重启程序（" +
               cause + "）";
      case SQLITE_IOERR:
        return "读写数据库文件出错，这次的改动可能没有保存：请检查磁盘后重试（" + cause + "）";
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
        return "数据库文件已损坏：请退出程序，用 backups 文件夹里最新的备份恢复 fennix.db（" +
               cause + "）";
      default:
        break;
    }
  }
  return "处理请求时出错：" + cause + "（请重试；一直出现时请查看数据目录里的 app.log）";
}

}  // namespace fennix::api
