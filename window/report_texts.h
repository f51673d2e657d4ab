// The texts with which the window tells the user what is going on beyond the status line:
// the window title for each state of the crawl, the note after a writer ran, and the
// information messages for a home page that gave nothing, a failed write and a folder or
// address the desktop could not open. Pure functions; safe from any thread.
#pragma once

#include <QString>

#include "crawler/crawl_observer.h"
#include "writers/sitemap_writers.h"

namespace tovren {

// The crawl as the window title shows it.
enum class CrawlPhase {
  kNone,      // no run since start-up
  kReading,   // a run is at work
  kFinished,  // the run became idle by itself
  kStopped,   // Stop was clicked, or the run ended on a stop request
  kUnreadable,  // the run's home page could not be read: the run ended there
};

// "Tovren Sitemap" for kNone, else "Tovren Sitemap - 正在读取 (N 页)", "... - 读取完成 (N 页)"
// or "... - 已停止 (N 页)" with N = `rows`, and "Tovren Sitemap - 无法读取" for kUnreadable.
QString CrawlTitle(CrawlPhase phase, int rows);
// "Tovren Sitemap - " + `note`.
QString NoteTitle(const QString& note);

// Why a home page that came back as `facts` (with no usable body when `body_empty`) cannot be
// read, in plain Chinese: "跳转到了站外", "内容不完整", "连接被拒绝", "找不到该网站",
// "没有应答", "服务器返回 503", "页面是空的"; "" when it can be read.
QString UnreadableReason(const FetchFacts& facts, bool body_empty);

// What a writer run put in place: "已生成 " + the first file's name + " 等 F 个文件" ("已生成 " +
// the name alone for one file); when it wrote nothing and nothing failed (an empty list),
// "列表为空，未生成文件"; "" when it wrote nothing because writing failed
// (WriteFailureMessage tells that).
QString WriteNote(const WriteReport& report);

// A write failure's reason for the user: the common errors in plain Chinese (没有写入权限,
// 磁盘已满, 只读文件系统, 路径中有同名文件, 目标是一个文件夹, 文件名太长) followed by the
// system's own text in brackets; any other reason as the system words it.
QString WriteFailureReason(const std::string& reason);
// One line per failed file, "无法写入 " + path + "：" + reason (the first few, then how many
// more); "" when nothing failed.
QString WriteFailureMessage(const WriteReport& report);

// "无法读取 " + `address`: the home page of a run gave no body at all.
QString UnreadableMessage(const QString& address);
// "无法打开 " + `what`: the desktop could not open a folder or address, which the user can
// then open by hand.
QString CannotOpenMessage(const QString& what);

}  // namespace tovren
