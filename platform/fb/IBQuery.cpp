/*
 * Runs a statement through sql_ and keeps its rows in rows_, so callers can move both ways over a
 * result that is read forward only. Open stores the first row, fetchMore appends one more at a
 * time, and the navigation methods move current_ over what is stored. After a move showRow copies
 * the current row into fields_, the objects callers read. Changing the database, transaction or
 * text closes the data set first.
 */
#include "platform/fb/IBQuery.h"

#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"

#include <algorithm>
#include <cctype>

namespace vesk::fb {

TIBDataSet::TIBDataSet(TIBDatabase *database, TIBTransaction *transaction) : sql_(database, transaction) {}

void TIBDataSet::SetDatabase(TIBDatabase *database) {
  Close();
  sql_.SetDatabase(database);
}

void TIBDataSet::SetTransaction(TIBTransaction *transaction) {
  Close();
  sql_.SetTransaction(transaction);
}

void TIBDataSet::SetSQL(const std::string &text) {
  Close();
  sql_.SetSQL(text);
}

void TIBDataSet::SetActive(bool value) {
  if (value)
    Open();
  else
    Close();
}

void TIBDataSet::Open() {
  if (active_) return;
  rows_.clear();
  sql_.ExecQuery();
  fields_.clear();
  for (int k = 0; k < sql_.FieldCount(); ++k)
    fields_.push_back(sql_.Fields(k));
  // ExecQuery has already read the first row, so it is stored here without Next, which would skip
  // it.
  if (!sql_.Eof() && sql_.FieldCount() > 0) rows_.push_back(sql_.RowValues());
  allFetched_ = !sql_.Open();
  active_ = true;
  current_ = rows_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = rows_.empty();
  showRow();
}

void TIBDataSet::Close() {
  sql_.Close();
  active_ = false;
  rows_.clear();
  fields_.clear();
  current_ = -1;
  eof_ = bof_ = true;
  allFetched_ = true;
}

void TIBDataSet::ExecSQL() {
  Close();
  sql_.ExecQuery();
  sql_.Close();
}

bool TIBDataSet::fetchMore() {
  if (allFetched_) return false;
  if (sql_.Next()) {
    rows_.push_back(sql_.RowValues());
    return true;
  }
  allFetched_ = true;
  return false;
}

void TIBDataSet::showRow() {
  // Without a current row the fields become null instead of keeping old values.
  for (size_t k = 0; k < fields_.size(); ++k)
    fields_[k].value_ = current_ >= 0 && current_ < int(rows_.size()) ? rows_[current_][k] : TVariant();
}

void TIBDataSet::First() {
  if (!active_) throw EIBClientError("Dataset not open");
  current_ = rows_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = rows_.empty();
  showRow();
}

void TIBDataSet::Next() {
  if (!active_) throw EIBClientError("Dataset not open");
  if (eof_) return;
  // With 3 rows stored and current_ at 2, fetchMore must append a fourth before current_ may
  // become 3. If none comes, current_ stays on the last row and only eof_ changes.
  if (current_ + 1 < int(rows_.size()) || fetchMore()) {
    ++current_;
    bof_ = false;
  } else {
    eof_ = true;
  }
  showRow();
}

void TIBDataSet::Prior() {
  if (!active_) throw EIBClientError("Dataset not open");
  if (current_ > 0) {
    --current_;
    eof_ = false;
  } else {
    bof_ = true;
  }
  showRow();
}

void TIBDataSet::Last() {
  FetchAll();
  current_ = int(rows_.size()) - 1;
  eof_ = true;
  bof_ = rows_.empty();
  showRow();
}

void TIBDataSet::FetchAll() {
  if (!active_) throw EIBClientError("Dataset not open");
  while (fetchMore()) {
  }
}

const TIBField &TIBDataSet::Fields(int index) const {
  if (index < 0 || index >= int(fields_.size()))
    throw EIBClientError("Field index out of range: " + std::to_string(index));
  return fields_[index];
}

const TIBField *TIBDataSet::FindField(const std::string &name) const {
  // The result points into fields_, so Close or a new Open invalidates it.
  for (const auto &f : fields_)
    if (platform::SameTextAscii(f.Name(), name)) return &f;
  return nullptr;
}

const TIBField &TIBDataSet::FieldByName(const std::string &name) const {
  const TIBField *f = FindField(name);
  if (!f) throw EIBClientError("Field \"" + name + "\" not found");
  return *f;
}

} // namespace vesk::fb
