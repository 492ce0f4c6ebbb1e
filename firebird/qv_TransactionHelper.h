#pragma once
// TCustomVeskTransaction: the toolkit's everyday operations on a transaction component (the
// receiver, first operand of every operation): metadata tests, single statements and values,
// generator reset, and factories of short-lived components. No state of its own.
//
// Factories return components that the caller owns (std::unique_ptr), bound to the receiver and
// its default database. Scoped operations (UseQuery and its kin) free what they create before they
// return, also on failure. The metadata tests, ExecSQL and UseQuery connect the database first
// (5 attempts, 2000 ms apart) and restore its connected state afterwards; the metadata tests answer
// false instead of raising when the server cannot be reached. Names are compared unchanged.
// Server errors propagate as EIBInterBaseError; the single-value checks raise
// ETransactionHelperException. Runs on the caller's thread.
// Requires: the receiver has a default database.

#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBQuery.h"
#include "platform/fb/IBSQL.h"
#include "platform/fb/IBStoredProc.h"

#include "firebird/qv_SQLFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vesk::firebird {

using vesk::fb::TIBDatabase;
using vesk::fb::TIBDataSet;
using vesk::fb::TIBQuery;
using vesk::fb::TIBSQL;
using vesk::fb::TIBStoredProc;
using vesk::fb::TIBTransaction;
using vesk::fb::TVariant;

class ETransactionHelperException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The callback of the scoped query operations.
using Tqv_UseQueryProc = std::function<void(TIBQuery &)>;
using Tqv_UseStoredProcProc = std::function<void(TIBStoredProc &)>;
using Tqv_UseTransactionProc = std::function<void(TIBTransaction &)>;
using Tqv_BeforeStartTransactionProc = std::function<void(TIBTransaction &, bool &)>;

class TCustomVeskTransaction {
public:
  // Factories.
  static std::unique_ptr<TIBQuery> CreateQuery(TIBTransaction &tr, const std::string &sql = {});
  static std::unique_ptr<TIBQuery> OpenQuery(TIBTransaction &tr, const std::string &sql);
  static std::unique_ptr<TIBQuery> OpenQueryFmt(TIBTransaction &tr, const std::string &format,
                                                const TFormatArgs &args);
  static std::unique_ptr<TIBDataSet> CreateDataSet(TIBTransaction &tr, const std::string &sql = {});
  static std::unique_ptr<TIBDataSet> OpenDataSet(TIBTransaction &tr, const std::string &sql);
  static std::unique_ptr<TIBStoredProc> CreateStoredProc(TIBTransaction &tr);
  static std::unique_ptr<TIBSQL> CreateSQL(TIBTransaction &tr, const std::string &sql = {});
  static std::unique_ptr<TIBTransaction> CreateTransaction(TIBTransaction &tr, bool start);

  // Connect with retries on the receiver's default database.
  static bool TryConnect(TIBTransaction &tr, int attempts, int64_t pauseMs, bool silent);

  // Metadata tests.
  static bool DBHasFunction(TIBTransaction &tr, const std::string &name);
  static bool DBHasGenerator(TIBTransaction &tr, const std::string &name);
  static bool DBHasProcedure(TIBTransaction &tr, const std::string &name);
  static bool DBHasTable(TIBTransaction &tr, const std::string &name);
  static bool DBTableHasField(TIBTransaction &tr, const std::string &table, const std::string &column);

  // Statement execution and scoped use.
  static void ExecSQL(TIBTransaction &tr, const std::string &sql);
  static void UseQuery(TIBTransaction &tr, const std::string &sql, const Tqv_UseQueryProc &afterOpen);
  static void UseQuery(TIBTransaction &tr, const std::string &sql, const Tqv_UseQueryProc &beforeOpen,
                       const Tqv_UseQueryProc &afterOpen);
  static void UseNewQuery(TIBTransaction &tr, const Tqv_UseQueryProc &work);
  static void UseStoredProc(TIBTransaction &tr, const std::string &procedureName,
                            const Tqv_UseStoredProcProc &work);
  static void UseTransaction(TIBTransaction &tr, const Tqv_UseTransactionProc &work,
                             const Tqv_BeforeStartTransactionProc &beforeStart = {},
                             const Tqv_UseTransactionProc &after = {});
  static TVariant QuerySingleValue(TIBTransaction &tr, const std::string &sql, bool check = false);
  static int64_t DBResetGenerator(TIBTransaction &tr, const std::string &generatorName, int64_t value);

private:
  static bool metadataTest(TIBTransaction &tr, const std::string &sql, const std::string &a,
                           const std::string &b = {});
};

} // namespace vesk::firebird
