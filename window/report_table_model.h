// ReportTableModel: the rows of the crawl report (cli/crawl_report.h) for the report dialog, in
// six columns: 地址, 状态, 原因, 来源页面, 字节, 毫秒 — the report file's address, status,
// reason, found_on, bytes and ms. Numbers sort as numbers (kSortRole). ReportFilter keeps the
// rows of one kind: all, listed, not listed (an address still pending is not counted as
// such), or broken links. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <vector>

#include "cli/crawl_report.h"

namespace tovren {

class ReportTableModel : public QAbstractTableModel {
 public:
  enum Column { kAddress, kStatus, kReason, kFoundOn, kBytes, kMs, kColumnCount };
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
  // The choices of the filter box, in its order: 全部, 已收录, 未收录, 断链.
  enum Kind { kAll, kListed, kNotListed, kBroken };

  explicit ReportFilter(QObject* parent = nullptr);
  void SetKind(Kind kind);

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  Kind kind_ = kAll;
};

}  // namespace tovren
