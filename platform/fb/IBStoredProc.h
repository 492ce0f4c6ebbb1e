#pragma once
// TIBStoredProc: runs one stored procedure by name (the stand-in for IBX's TIBStoredProc). Prepare
// reads the procedure's input and output parameters from the system tables; ParamByName reaches
// both; ExecProc runs "EXECUTE PROCEDURE" with the input values and copies the output values into
// the output parameters. The name is used exactly as stored (quoted), so it is never re-cased.
// One thread at a time. Raises EIBInterBaseError / EIBClientError (unknown procedure or parameter).

#include "platform/fb/IBSQL.h"

#include <string>
#include <vector>

namespace vesk::fb {

class TIBStoredProc {
public:
  explicit TIBStoredProc(TIBDatabase *database = nullptr, TIBTransaction *transaction = nullptr);
  TIBStoredProc(const TIBStoredProc &) = delete;
  TIBStoredProc &operator=(const TIBStoredProc &) = delete;

  TIBDatabase *Database() const { return sql_.Database(); }
  void SetDatabase(TIBDatabase *database) {
    sql_.SetDatabase(database);
    prepared_ = false;
  }
  TIBTransaction *Transaction() const { return sql_.Transaction(); }
  void SetTransaction(TIBTransaction *transaction) {
    sql_.SetTransaction(transaction);
    prepared_ = false;
  }

  const std::string &StoredProcName() const { return name_; }
  void SetStoredProcName(const std::string &name);

  void Prepare();
  void ExecProc();
  int ParamCount();
  TIBParam &Params(int index);
  TIBParam &ParamByName(const std::string &name);
  bool IsInputParam(int index) const { return index < int(inputCount_); }

private:
  TIBSQL sql_;
  std::string name_;
  bool prepared_ = false;
  size_t inputCount_ = 0;
  std::vector<TIBParam> params_; // inputs first, then outputs
};

} // namespace vesk::fb
