#pragma once
// Tqv_QryDatabaseObjects: the script executor's light operations on a transaction whose database
// is connected: a query factory and two metadata tests. No connect attempts, no restoring of the
// connected state; every error propagates. Names are compared unchanged. Caller's thread.

#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBQuery.h"

#include <memory>
#include <string>

namespace vesk::firebird {

class Tqv_QryDatabaseObjects {
public:
  static std::unique_ptr<vesk::fb::TIBQuery> CreateQuery(vesk::fb::TIBTransaction &tr);
  static std::unique_ptr<vesk::fb::TIBQuery> OpenQuery(vesk::fb::TIBTransaction &tr, const std::string &sql);
  static bool HasProcedure(vesk::fb::TIBTransaction &tr, const std::string &name);
  static bool HasTable(vesk::fb::TIBTransaction &tr, const std::string &name);
};

} // namespace vesk::firebird
