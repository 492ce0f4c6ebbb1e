#pragma once
// The text forms of progress lines: "<dd.mm.yyyy hh:mm [COMPUTER]> text", plain lines, and the
// five-line error banner. Every line travels as push 5003 through the given callback; a null
// callback sends nothing. Any thread (the callback's own rules apply).

#include "service/VESK_Maintenance.Interfaces.h"

#include <string>

namespace vesk::service {

// The error banner's middle line (54 characters); the other four are 54 dots.
inline constexpr const char *ERROR_BANNER_LINE = "....................F.E.H.L.E.R.......................";

// The machine's short network name: the host name up to the first dot, upper case, at most 15
// characters; empty when it cannot be read.
std::string ComputerNetBIOSName();

// The line DoCallback sends: the current local time "dd.mm.yyyy hh:mm", the computer name, Text.
std::string FormatCallbackLine(const std::string &Text);

void DoCallback(const std::string &Text, const IDS_CallbackPtr &CB);
void DoCallbackPlain(const std::string &Text, const IDS_CallbackPtr &CB);
void DoCallbackErrorBanner(const IDS_CallbackPtr &CB);

} // namespace vesk::service
