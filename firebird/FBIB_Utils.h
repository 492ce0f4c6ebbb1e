#pragma once
// SetGeneratorValue: sets (value 0 or more) and reads a generator through the database's default
// transaction; -1 for every failure, nothing is raised. Caller's thread.
// Requires: the database has a default transaction.
//
// The trigger-name suffixes of the change-logging triggers, indexed by the kind of change.

#include "platform/fb/IBDatabase.h"

#include <array>
#include <cstdint>
#include <string>

namespace vesk::firebird {

int32_t SetGeneratorValue(vesk::fb::TIBDatabase &db, const std::string &generatorName, int32_t value);

enum class TLogTriggerKind { Insert = 0, Update = 1, Delete = 2 };
inline constexpr std::array<const char *, 3> LogTriggerSuffixes = {"LI", "LU", "LD"};

} // namespace vesk::firebird
