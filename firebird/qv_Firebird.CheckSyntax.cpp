/*
 * Probes a server with small statements and turns each refusal or unexpected column name into a
 * message for the administrator. The database form wraps a fresh transaction in a probe function,
 * and both public forms end in the same checkSyntax, which raises the collected text or hands it
 * to the message hook. Holding Ctrl and Shift skips everything before the database is touched. The
 * two hooks are shared by the process and guarded by one lock.
 */
#include "firebird/qv_Firebird.CheckSyntax.h"

#include "firebird/qv_DatabaseHelper.h"
#include "firebird/qv_SQLFormat.h"
#include "firebird/qv_TransactionHelper.h"

#include <charconv>
#include <mutex>

namespace vesk::firebird {

namespace {

std::mutex hookLock;
TModifierKeysProc ctrlShiftHook;
TCheckSyntaxMessageProc messageHook;

const char *const kHeader =
    "Unstimmigkeiten in der FireBird.conf gefunden,\rwenden Sie sich an Ihren Administrator.\r";
const char *const kBullet = "\xE2\x97\x8F "; // a black circle and a blank

bool ctrlShiftDown() {
  std::lock_guard lock(hookLock);
  // The hook runs with the lock held, so it must not call SetCheckSyntaxHooks: the mutex is not
  // recursive.
  return ctrlShiftHook && ctrlShiftHook();
}

void showError(const std::string &text) {
  TCheckSyntaxMessageProc proc;
  {
    // The hook is copied and called after the lock is released, so an open message box does not
    // block other users of the hooks.
    std::lock_guard lock(hookLock);
    proc = messageHook;
  }
  if (proc) proc(text);
}

} // namespace

// This declaration gives the definition further down internal linkage, although that one does not
// repeat static.
static bool checkSyntax(const TSyntaxProbe &probe, bool RaiseOnError);

void SetCheckSyntaxHooks(TModifierKeysProc ctrlShiftDown, TCheckSyntaxMessageProc showErrorBox) {
  std::lock_guard lock(hookLock);
  ctrlShiftHook = std::move(ctrlShiftDown);
  messageHook = std::move(showErrorBox);
}

int EngineMajorVersion(const std::string &engineVersion) {
  const size_t dot = engineVersion.find('.');
  // "3.0.7" gives 3 and "10.1" gives 10; "3", ".5" and "3x.0" all give 1, as the digits must reach
  // exactly to the first dot.
  if (dot == std::string::npos || dot == 0) return 1;
  int major = 0;
  const auto [end, ec] = std::from_chars(engineVersion.data(), engineVersion.data() + dot, major);
  return ec == std::errc() && end == engineVersion.data() + dot ? major : 1;
}

bool checkSyntax(const TSyntaxProbe &probe, bool RaiseOnError) {
  std::vector<std::string> lines;
  auto add = [&lines](const std::string &message) {
    // The header enters with the first finding, so an empty list means that every probe passed.
    if (lines.empty()) lines.push_back(kHeader);
    lines.push_back(kBullet + message);
  };
  int major = 1;
  try {
    major = EngineMajorVersion(
        probe("SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE").FirstValue);
  } catch (const std::exception &) {
    major = 1; // servers before 2.1 have no such context variable
  }
  try {
    probe("SELECT RDB$DATABASE.RDB$RELATION_ID FROM RDB$DATABASE I");
  } catch (const std::exception &) {
    add("RelaxedAliasChecking muss auf 1 gesetzt werden");
  }
  // An unknown version counts as 1 and is therefore tested too.
  if (major < 3) {
    try {
      const TSyntaxProbeResult r = probe(
          "SELECT RDB$RELATION_ID||'X', CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP FROM RDB$DATABASE");
      for (size_t i = 0; i < r.ColumnNames.size(); ++i) {
        // The four unnamed columns must come back as F_1 to F_4; the first mismatch is enough for
        // one message.
        if (r.ColumnNames[i] != Format("F_%d", {int(i + 1)})) {
          add("OldColumnNaming muss auf 1 gesetzt werden");
          break;
        }
      }
    } catch (const std::exception &) {
      add("OldColumnNaming konnte nicht getestet werden");
    }
  }
  if (lines.empty()) return true;
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i > 0 ? "\r\n" : "") + lines[i];
  if (RaiseOnError) throw EFirebirdCheckSyntax(text);
  showError(text);
  return false;
}

bool CheckFirebirdDBSyntax(vesk::fb::TIBDatabase &database, bool RaiseOnError) {
  if (ctrlShiftDown()) return true;
  const std::unique_ptr<vesk::fb::TIBTransaction> tr = Tqv_DatabaseHelper::CreateTransaction(database, true);
  auto probe = [&tr](const std::string &sql) {
    auto q = TCustomVeskTransaction::OpenQuery(*tr, sql);
    TSyntaxProbeResult r;
    for (int i = 0; i < q->FieldCount(); ++i)
      r.ColumnNames.push_back(q->Fields(i).Name());
    // Without a row FirstValue stays empty, which EngineMajorVersion reads as version 1.
    if (!q->Eof() && q->FieldCount() > 0) r.FirstValue = q->Fields(0).AsString();
    return r;
  };
  return checkSyntax(probe, RaiseOnError);
}

bool CheckFirebirdDBSyntax(const TSyntaxProbe &probe, bool RaiseOnError) {
  return ctrlShiftDown() || checkSyntax(probe, RaiseOnError);
}

} // namespace vesk::firebird
