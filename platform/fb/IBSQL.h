#pragma once
// TIBSQL: one statement on a database and transaction (the stand-in for IBX's TIBSQL), with its
// result fields and its parameters.
//
// Parameters are written ":NAME" in the statement text (or "?" for positional ones) and are rewritten
// for the server; text in string literals, quoted identifiers and comments is left alone, and so
// are statements that cannot have parameters but use ":name" themselves (CREATE, ALTER, RECREATE,
// EXECUTE BLOCK) and any statement when ParamCheck is false. A name that occurs twice is one
// parameter. Names compare without regard to case unless they were written in double quotes.
// Values are UTF-8 text at this edge; text parameters reach the server as UTF-8 and the server
// converts them to the column's character set; a text value for a BLOB parameter is written as a
// BLOB. Result text of CHAR columns loses its trailing blanks; BLOB SUB_TYPE TEXT is read as text,
// other BLOBs as bytes. Scaled NUMERIC/DECIMAL values are read as floats.
//
// ExecQuery runs the statement; a SELECT opens a cursor positioned on its first row (Eof when it
// has none); a statement with output (EXECUTE PROCEDURE, INSERT ... RETURNING) yields one row.
// The transaction (or the database's default transaction) is started when inactive and
// AllowAutoStart is set. One thread at a time. Raises EIBInterBaseError / EIBClientError.

#include "platform/fb/FbTypes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
} // namespace Firebird

namespace vesk::fb {

class TIBDatabase;
class TIBTransaction;
class TIBDataSet;
class TIBStoredProc;

// Firebird's q-literals (q'{it's}'): true when a q'<open> literal starts at position i of the text
// (a 'q' or 'Q' that ends no word, a quote and the opening delimiter). The literal ends at its
// closing delimiter followed by a quote; the closing delimiter is ')', ']', '}' or '>' for the
// opening bracket and the opening delimiter itself otherwise.
bool IsQLiteralStart(std::string_view text, size_t i);
char QLiteralCloser(char open);

// The SQL type of a field or parameter as the server describes it (SQL_* of ibase.h without the
// null bit), with scale, sub-type and character set.
struct TIBFieldType {
  unsigned SQLType = 0;
  int Scale = 0;
  int SubType = 0;
  unsigned CharSet = 0;
  unsigned Length = 0;
};

// A value of a result row or a parameter. Conversions as TVariant's.
class TIBValue {
public:
  const std::string &Name() const { return name_; }
  const TIBFieldType &FieldType() const { return type_; }
  bool IsNull() const { return value_.IsNull(); }
  const TVariant &AsVariant() const { return value_; }
  std::string AsString() const { return value_.AsString(); }
  int32_t AsInteger() const { return value_.AsInteger(); }
  int64_t AsInt64() const { return value_.AsInt64(); }
  double AsFloat() const { return value_.AsFloat(); }
  double AsDouble() const { return value_.AsFloat(); }
  bool AsBoolean() const { return value_.AsBoolean(); }
  double AsDateTime() const { return value_.AsDateTime(); }

protected:
  friend class TIBSQL;
  friend class TIBDataSet;
  friend class TIBStoredProc;
  std::string name_;
  TIBFieldType type_;
  TVariant value_;
};

using TIBField = TIBValue;

class TIBParam : public TIBValue {
public:
  void SetAsVariant(const TVariant &v) { value_ = v; }
  void SetAsString(const std::string &v) { value_ = TVariant(v); }
  void SetAsBytes(const std::string &v) { value_ = TVariant::FromBytes(v); }
  void SetAsInteger(int32_t v) { value_ = TVariant(int64_t(v)); }
  void SetAsInt64(int64_t v) { value_ = TVariant(v); }
  void SetAsFloat(double v) { value_ = TVariant(v); }
  void SetAsBoolean(bool v) { value_ = TVariant(v); }
  void SetAsDateTime(double v) { value_ = TVariant::FromDateTime(v); }
  void Clear() { value_ = TVariant(); }
};

enum class TIBSQLTypes {
  Unknown,
  Select,
  Insert,
  Update,
  Delete,
  DDL,
  GetSegment,
  PutSegment,
  ExecProcedure,
  StartTransaction,
  Commit,
  Rollback,
  SelectForUpdate,
  SetGenerator,
  SavePoint,
};

class TIBSQL {
public:
  explicit TIBSQL(TIBDatabase *database = nullptr, TIBTransaction *transaction = nullptr);
  ~TIBSQL();
  TIBSQL(const TIBSQL &) = delete;
  TIBSQL &operator=(const TIBSQL &) = delete;

  TIBDatabase *Database() const { return database_; }
  void SetDatabase(TIBDatabase *database);
  TIBTransaction *Transaction() const { return transaction_; }
  void SetTransaction(TIBTransaction *transaction);

  const std::string &SQL() const { return sql_; }
  // Changing the text releases the prepared statement and the parameters.
  void SetSQL(const std::string &sql);
  bool ParamCheck = true;
  // BLOB columns are read as their stored bytes, text BLOBs included (no character set conversion);
  // for text whose encoding the bytes themselves tell (a byte-order mark). Takes effect at Prepare.
  bool RawBlobs = false;

  void Prepare();
  bool Prepared() const { return statement_ != nullptr; }
  void ExecQuery();
  // Moves to the next row of the cursor; false (and Eof) after the last one.
  bool Next();
  bool Eof() const { return eof_; }
  bool Open() const { return cursor_ != nullptr; }
  void Close(); // closes the cursor; the prepared statement stays
  void FreeHandle();

  TIBSQLTypes SQLType();
  std::string Plan();
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t RowsAffected();

  int FieldCount() const { return int(fields_.size()); }
  const TIBField &Fields(int index) const; // EIBClientError when out of range
  const TIBField &FieldByName(const std::string &name) const;
  const TIBField *FindField(const std::string &name) const;
  std::vector<TVariant> RowValues() const;

  int ParamCount(); // prepares when needed
  TIBParam &Params(int index);
  TIBParam &ParamByName(const std::string &name); // EIBClientError for an unknown name
  std::vector<std::string> ParamNames();

  // The statement text as sent to the server.
  const std::string &ProcessedSQL();

  // The rewrite of ":NAME" parameters: the processed text and the names, one per "?".
  static std::string PreprocessSQL(const std::string &sql, std::vector<std::string> &names);

private:
  friend class TIBDatabase;
  friend class TIBTransaction;
  TIBDatabase *effectiveDatabase() const;
  TIBTransaction *effectiveTransaction() const;
  void releaseCursor();
  void describeOutput();
  void bindInput(std::vector<unsigned char> &buffer, Firebird::IMessageMetadata *&metadata);
  bool fetchRow();
  void readRow(const unsigned char *buffer);
  void detachFromDatabase();
  void detachFromTransaction();

  TIBDatabase *database_ = nullptr;
  TIBTransaction *transaction_ = nullptr;
  TIBDatabase *preparedOn_ = nullptr;
  std::string sql_;
  std::string processed_;
  bool processedValid_ = false;
  std::vector<std::string> paramSlots_; // name per "?" position
  std::vector<TIBParam> params_;        // distinct parameters
  std::vector<int> slotParam_;          // index in params_ per slot
  std::vector<TIBField> fields_;
  Firebird::IStatement *statement_ = nullptr;
  Firebird::IResultSet *cursor_ = nullptr;
  TIBTransaction *cursorTransaction_ = nullptr;
  Firebird::IMessageMetadata *outMeta_ = nullptr;
  Firebird::IMessageMetadata *inMeta_ = nullptr;
  std::vector<unsigned char> outBuffer_;
  unsigned type_ = 0;
  bool eof_ = true;
};

} // namespace vesk::fb
