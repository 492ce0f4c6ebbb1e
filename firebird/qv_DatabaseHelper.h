#pragma once
// Tqv_DatabaseHelper: operations on a database component: the nbackup lock of the main file
// (BeginBackup/EndBackup, each in a private transaction made from the default transaction and
// committed), a transaction factory, and connect-with-retries. No state; caller's thread.
// SleepProc is the pause between connect attempts (a seam for tests).
// Raises what the database raises; TryConnect raises only as its contract says.

#include "platform/fb/IBDatabase.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vesk::firebird {

class Tqv_DatabaseHelper {
public:
  // Does nothing without a default transaction or when not connected.
  static void BeginBackup(vesk::fb::TIBDatabase &db);
  static void EndBackup(vesk::fb::TIBDatabase &db);
  // A new transaction on the database (auto start off), started when asked; the caller owns it.
  static std::unique_ptr<vesk::fb::TIBTransaction> CreateTransaction(vesk::fb::TIBDatabase &db, bool start);
  // Tries to connect up to attempts times with pauses between; the connected state at the end.
  // The connect error propagates only when attempts is below 1 and silent is false.
  static bool TryConnect(vesk::fb::TIBDatabase &db, int attempts, int64_t pauseMs, bool silent);

  static std::function<void(int64_t ms)> SleepProc;
};

} // namespace vesk::firebird
