/*
 * Brings a generator to an absolute value through relative gen_id steps, then reads back where it
 * stands.
 */
#include "firebird/FBIB_Utils.h"

#include "firebird/qv_SQLFormat.h"
#include "firebird/qv_TransactionHelper.h"
#include "platform/fb/IBQuery.h"
#include "platform/fb/SQLIdentifier.h"

namespace vesk::firebird {

using namespace vesk::fb;

int32_t SetGeneratorValue(TIBDatabase &db, const std::string &generatorName, int32_t value) {
  try {
    TIBQuery q(&db, db.DefaultTransaction());
    const std::string name = SQLIdentifier(generatorName);
    if (value >= 0) {
      // gen_id only adds, so the current value is added negated: a generator at 7 gets -7 and
      // stands at 0, and the wanted value is added to that below.
      q.SetSQL(Format("select gen_id( %s,( select gen_id( %0:s,  0)from rdb$database)*-1) from rdb$database",
                      {name}));
      q.Open();
      q.Close();
      if (value > 0) {
        q.SetSQL(Format("select gen_id( %s,%d) from rdb$database", {name, value}));
        q.Open();
        q.Close();
      }
    }
    q.SetSQL(Format("select gen_id( %s,0) from rdb$database", {name}));
    q.Open();
    q.First();
    const int32_t result = q.Fields(0).AsInteger();
    q.Close();
    return result;
  } catch (...) {
    return -1;
  }
}

} // namespace vesk::firebird
