/*
 * Creates queries on a caller's transaction and answers whether a procedure or table exists by
 * counting matching rows in the system tables. Both tests share one parameterised helper, which
 * builds its query through the public factory.
 */
#include "firebird/qv_QryDatabaseObjects_Extension.h"

namespace vesk::firebird {

using namespace vesk::fb;

std::unique_ptr<TIBQuery> Tqv_QryDatabaseObjects::CreateQuery(TIBTransaction &tr) {
  auto q = std::make_unique<TIBQuery>(tr.DefaultDatabase(), &tr);
  q->BufferChunks = 100;
  return q;
}

std::unique_ptr<TIBQuery> Tqv_QryDatabaseObjects::OpenQuery(TIBTransaction &tr, const std::string &sql) {
  auto q = CreateQuery(tr);
  q->SetSQL(sql);
  q->Open();
  return q;
}

namespace {
bool countAboveZero(TIBTransaction &tr, const std::string &sql, const std::string &name) {
  auto q = Tqv_QryDatabaseObjects::CreateQuery(tr);
  q->SetSQL(sql);
  q->ParamByName("NAME").SetAsString(name); // compared unchanged, and cannot alter the statement
  q->Open();
  // COUNT without grouping yields exactly one row, so the field can be read without testing for
  // the end.
  return q->Fields(0).AsInteger() > 0;
}
} // namespace

bool Tqv_QryDatabaseObjects::HasProcedure(TIBTransaction &tr, const std::string &name) {
  return countAboveZero(
      tr, "SELECT COUNT(P.RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES P WHERE P.RDB$PROCEDURE_NAME = :NAME",
      name);
}

// RDB$RELATIONS lists views as well, so a view of that name also gives true.
bool Tqv_QryDatabaseObjects::HasTable(TIBTransaction &tr, const std::string &name) {
  return countAboveZero(
      tr, "SELECT COUNT(R.RDB$RELATION_NAME) FROM RDB$RELATIONS R WHERE R.RDB$RELATION_NAME = :NAME", name);
}

} // namespace vesk::firebird
