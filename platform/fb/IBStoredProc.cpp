/*
 * Turns a procedure name into an EXECUTE PROCEDURE statement and moves values between params_ and
 * that statement. The parameter accessors and ExecProc go through Prepare first, so the metadata
 * is read on first use and again after the name, database or transaction has changed. Callers work
 * on params_, where inputCount_ marks the border between inputs and outputs; the statement sees
 * their values only during ExecProc.
 */
#include "platform/fb/IBStoredProc.h"

#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"
#include "platform/fb/SQLIdentifier.h"

#include <algorithm>
#include <cctype>

namespace vesk::fb {

TIBStoredProc::TIBStoredProc(TIBDatabase *database, TIBTransaction *transaction)
    : sql_(database, transaction) {}

// Setting the same name again keeps the prepared statement and the values. A new name drops the
// values, while a new database or transaction keeps them for the next Prepare.
void TIBStoredProc::SetStoredProcName(const std::string &name) {
  if (name == name_) return;
  name_ = name;
  prepared_ = false;
  params_.clear();
}

void TIBStoredProc::Prepare() {
  if (prepared_) return;
  if (name_.empty()) throw EIBClientError("Stored procedure name is missing");
  TIBSQL meta(sql_.Database(), sql_.Transaction());
  // The system table pads names with blanks, hence TRIM. Type 0 is an input, and ordering by
  // number makes inputs[k] belong to the k-th marker.
  meta.SetSQL("SELECT TRIM(P.RDB$PARAMETER_NAME), P.RDB$PARAMETER_TYPE FROM RDB$PROCEDURE_PARAMETERS P "
              "WHERE P.RDB$PROCEDURE_NAME = :NAME ORDER BY P.RDB$PARAMETER_TYPE, P.RDB$PARAMETER_NUMBER");
  meta.ParamByName("NAME").SetAsString(name_);
  std::vector<std::string> inputs, outputs;
  for (meta.ExecQuery(); !meta.Eof(); meta.Next())
    (meta.Fields(1).AsInteger() == 0 ? inputs : outputs).push_back(meta.Fields(0).AsString());
  meta.Close();
  std::string text = "EXECUTE PROCEDURE " + QuotedSQLIdentifier(name_);
  // Two inputs for P give: EXECUTE PROCEDURE "P" ?, ?
  for (size_t k = 0; k < inputs.size(); ++k)
    text += (k ? ", ?" : " ?");
  sql_.ParamCheck = false;
  sql_.SetSQL(text);
  sql_.Prepare();
  // Names from the system tables, types from the statement's description.
  std::vector<TIBParam> params;
  for (size_t k = 0; k < inputs.size(); ++k) {
    TIBParam p = sql_.Params(int(k));
    p.name_ = inputs[k];
    // Values set before preparing are kept under their names.
    for (const auto &old : params_)
      if (platform::SameTextAscii(old.name_, p.name_)) p.value_ = old.value_;
    params.push_back(p);
  }
  for (size_t k = 0; k < outputs.size(); ++k) {
    TIBParam p;
    p.name_ = outputs[k];
    if (const TIBField *f = sql_.FindField(outputs[k])) p.type_ = f->FieldType();
    params.push_back(p);
  }
  params_ = std::move(params);
  inputCount_ = inputs.size();
  // Set last, so a Prepare that throws is tried again by the next call.
  prepared_ = true;
}

void TIBStoredProc::ExecProc() {
  Prepare();
  for (size_t k = 0; k < inputCount_; ++k)
    sql_.Params(int(k)).SetAsVariant(params_[k].value_);
  sql_.ExecQuery();
  // Outputs are read before Close; one without a field is emptied, so no earlier result stays.
  for (size_t k = inputCount_; k < params_.size(); ++k) {
    const TIBField *f = sql_.FindField(params_[k].name_);
    params_[k].value_ = f ? f->AsVariant() : TVariant();
  }
  sql_.Close();
}

int TIBStoredProc::ParamCount() {
  Prepare();
  return int(params_.size());
}

// The reference points into params_, so it ends with a new name or the next real Prepare.
TIBParam &TIBStoredProc::Params(int index) {
  Prepare();
  if (index < 0 || index >= int(params_.size()))
    throw EIBClientError("Parameter index out of range: " + std::to_string(index));
  return params_[index];
}

TIBParam &TIBStoredProc::ParamByName(const std::string &name) {
  Prepare();
  for (auto &p : params_)
    if (platform::SameTextAscii(p.name_, name)) return p;
  throw EIBClientError("Parameter \"" + name + "\" not found");
}

} // namespace vesk::fb
