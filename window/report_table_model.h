// ReportTableModel: the rows of the crawl report (cli/crawl_report.h) for the report dialog, in
// seven columns: 地址, 状态, 原因, 来源页面, 字节, 毫秒, 变化 — the report file's address,
// status, reason, found_on, bytes, ms and (with the crawl store) change. Numbers sort as
// numbers (kSortRole). ReportFilter keeps the rows of one kind: all, listed, not listed (an
// address still pending is not counted as such), broken links, or (with the crawl store) new,
// changed or gone pages. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <vector>

#include "cli/crawl_report.h"

namespace tovren {

class ReportTableModel : public QAbstractTableModel {
 public:
  enum Column { kAddress, kStatus, kReason, kFoundOn, kBytes, kMs, kChange, kColumnCount };
  // The role that sorts: the number itself for 状态, 字节 and 毫秒, the text for the others.
  static constexpr int kSortRole = Qt::UserRole + 1;

  explicit ReportTableModel(QObject* parent = nullptr);

  // Shows `rows` instead of the rows shown so far.
  void SetRows(std::vector<ReportRow> rows);
  const ReportRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<ReportRow> rows_;
};

class ReportFilter : public QSortFilterProxyModel {
 public:
  // The choices of the filter box, in its order: 全部, 已收录, 未收录, 断链, 新增, 已变化,
  // 已消失.
  enum Kind { kAll, kListed, kNotListed, kBroken, kNew, kChanged, kGone };

  explicit ReportFilter(QObject* parent = nullptr);
  void SetKind(Kind kind);

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  Kind kind_ = kAll;
};

}  // namespace tovren
