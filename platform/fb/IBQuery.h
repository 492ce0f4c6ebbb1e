#pragma once
// Data sets over TIBSQL (the stand-ins for IBX's TIBDataSet and TIBQuery): the rows of a SELECT,
// fetched on demand and kept, with navigation (First, Next, Prior, Last, Eof, Bof), the number of
// rows fetched so far (RecordCount), FetchAll, fields by position and by name, and parameters.
// Opening a statement that is not a SELECT executes it; its output row (EXECUTE PROCEDURE,
// RETURNING), if any, becomes the data set's one row. When the transaction ends, the rows fetched
// so far stay readable and no more are fetched. One thread at a time. Raises what TIBSQL raises.

#include "platform/fb/IBSQL.h"

#include <string>
#include <vector>

namespace vesk::fb {

class TIBDataSet {
public:
  explicit TIBDataSet(TIBDatabase *database = nullptr, TIBTransaction *transaction = nullptr);
  virtual ~TIBDataSet() = default;
  TIBDataSet(const TIBDataSet &) = delete;
  TIBDataSet &operator=(const TIBDataSet &) = delete;

  TIBDatabase *Database() const { return sql_.Database(); }
  void SetDatabase(TIBDatabase *database);
  TIBTransaction *Transaction() const { return sql_.Transaction(); }
  void SetTransaction(TIBTransaction *transaction);

  const std::string &SQL() const { return sql_.SQL(); }
  void SetSQL(const std::string &text); // closes the data set
  const std::string &SelectSQL() const { return sql_.SQL(); }
  void SetSelectSQL(const std::string &text) { SetSQL(text); }
  void SetParamCheck(bool value) { sql_.ParamCheck = value; }
  int BufferChunks = 1000; // kept for the callers; rows are fetched one by one on demand

  void Open();
  void Close();
  bool Active() const { return active_; }
  void SetActive(bool value);
  // Executes the statement without opening the data set.
  void ExecSQL();
  void Prepare() { sql_.Prepare(); }

  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return rows_.empty(); }
  void FetchAll();
  int RecordCount() const { return int(rows_.size()); }
  int RecNo() const { return current_ + 1; }

  int FieldCount() const { return int(fields_.size()); }
  const TIBField &Fields(int index) const;
  const TIBField &FieldByName(const std::string &name) const;
  const TIBField *FindField(const std::string &name) const;

  int ParamCount() { return sql_.ParamCount(); }
  TIBParam &Params(int index) { return sql_.Params(index); }
  TIBParam &ParamByName(const std::string &name) { return sql_.ParamByName(name); }
  int64_t RowsAffected() { return sql_.RowsAffected(); }

  TIBSQL &QSelect() { return sql_; }

private:
  bool fetchMore();
  void showRow();

  TIBSQL sql_;
  bool active_ = false;
  bool allFetched_ = true;
  std::vector<std::vector<TVariant>> rows_;
  std::vector<TIBField> fields_;
  int current_ = -1;
  bool eof_ = true, bof_ = true;
};

class TIBQuery : public TIBDataSet {
public:
  using TIBDataSet::TIBDataSet;
};

} // namespace vesk::fb
