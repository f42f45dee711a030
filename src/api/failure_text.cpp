/*
 * Turns an exception into a message telling the user what happened to their change and what to do
 * next, and into a matching HTTP status, both from the store's classification of the error.
 */
#include "api/failure_text.h"

#include "store/failure.h"

namespace fennix::api {

std::string failure_text(const std::exception& error, std::string_view database) {
  std::string cause = error.what();
  switch (store::failure_of(error)) {
    case store::Failure::disk_full:
      return "磁盘空间不足，这次的改动没有保存：请清理磁盘后重试（" + cause + "）";
    case store::Failure::read_only:
      // The file is named only when the caller supplied its path; otherwise the advice points to
      // the data folder.
      if (!database.empty())
        return "数据库文件 " + std::string(database) +
               " 只能读不能写，这次的改动没有保存：请检查这个文件和它所在文件夹的写入权限后重启程序"
               "（" +
               cause + "）";
      return "数据库只能读不能写，这次的改动没有保存：请检查数据目录的写入权限后重启程序（" +
             cause + "）";
    case store::Failure::io_error:
      return "读写数据库文件出错，这次的改动可能没有保存：请检查磁盘后重试（" + cause + "）";
    case store::Failure::damaged:
      return "数据库文件已损坏：请退出程序，用 backups 文件夹里最新的备份恢复 fennix.db（" + cause +
             "）";
    case store::Failure::unavailable:
      // The one message without the technical cause.
      return "数据库暂时连不上，请稍后再试";
    case store::Failure::other:
      break;
  }
  return "处理请求时出错：" + cause + "（请重试；一直出现时请查看数据目录里的 app.log）";
}

int failure_status(const std::exception& error) {
  // 503 marks a failure worth retrying later; all others are 500.
  return store::failure_of(error) == store::Failure::unavailable ? 503 : 500;
}

}  // namespace fennix::api
