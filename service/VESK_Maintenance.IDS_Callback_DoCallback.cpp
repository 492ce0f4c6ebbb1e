/*
 * Builds progress lines with a time and computer name prefix, traces each one and hands it to the
 * callback; the stamped forms and the banner all end in DoCallbackPlain.
 */
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"

#include "base/Prj_Debug.h"
#include "platform/OleDate.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>

namespace vesk::service {

std::string ComputerNetBIOSName() {
  // The last byte stays zero, because gethostname may leave a cut name unterminated.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  std::string name(host);
  name = name.substr(0, name.find('.'));
  // "db-server-backup01.lan" becomes "DB-SERVER-BACKU".
  if (name.size() > 15) name.resize(15);
  return platform::AsciiUpper(name);
}

std::string FormatCallbackLine(const std::string &Text) {
  return "<" + platform::FormatDateTime("dd.mm.yyyy hh:mm", platform::Now()) + " [" + ComputerNetBIOSName() +
         "]> " + Text;
}

void DoCallback(const std::string &Text, const IDS_CallbackPtr &CB) {
  DoCallbackPlain(FormatCallbackLine(Text), CB);
}

void DoCallbackPlain(const std::string &Text, const IDS_CallbackPtr &CB) {
  base::DebugTrace("CallbackMsg: " + Text);
  // The trace above is written even without a callback.
  if (CB) CB->CB_GBAK_Progress(Text);
}

void DoCallbackErrorBanner(const IDS_CallbackPtr &CB) {
  const std::string dots(54, '.');
  for (const std::string &line : {dots, dots, std::string(ERROR_BANNER_LINE), dots, dots})
    DoCallback(line, CB);
}

} // namespace vesk::service
