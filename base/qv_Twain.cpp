/*
 * Keeps the scan settings in memory and mirrors them in the key store. The constructor loads them,
 * and a setter that really changes a field writes the whole set back through SaveToRegistry.
 * Reading is lenient: a missing or malformed entry leaves the field at its current value, so the
 * defaults from the class survive. Both directions turn a std::exception into a report and carry
 * on.
 */
#include "base/qv_Twain.h"

#include "base/MessageCntr.h"
#include "base/qv_Stream_Helper.h"
#include "base/qv_Twain.Common.h"
#include "platform/EventLog.h"

#include <charconv>
#include <optional>

namespace vesk::base {

using platform::KeyStore;
using platform::KeyStoreBatch;
using platform::KeyValue;

namespace {

// Accepts a text only if all of it is a decimal number: "20" and "+20" give 20, while "", "20 "
// and "2x" give nothing. The plus sign is skipped by hand because std::from_chars rejects it.
std::optional<int64_t> decimal(const std::string &text) {
  int64_t value = 0;
  const char *first = text.data(), *last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

// A number other than zero counts as true, so "2" reads as true; text that is no number leaves
// value untouched.
void readBool(const KeyStore &store, const std::string &key, const char *name, bool &value) {
  if (auto text = store.ReadString(key, name))
    if (auto number = decimal(*text)) value = *number != 0;
}

// The range check comes before the cast, so "3000000000" is ignored instead of being cut down to a
// different 32-bit number.
void readInt(const KeyStore &store, const std::string &key, const char *name, int32_t &value) {
  if (auto text = store.ReadString(key, name))
    if (auto number = decimal(*text); number && *number >= INT32_MIN && *number <= INT32_MAX)
      value = static_cast<int32_t>(*number);
}

} // namespace

Tqv_TwainSetUpWork::Tqv_TwainSetUpWork(std::shared_ptr<KeyStore> store) : fStore(std::move(store)) {
  // During construction the virtual call reaches this class's LoadFromRegistry, not an override in
  // a derived class.
  LoadFromRegistry();
}

std::shared_ptr<KeyStore> Tqv_TwainSetUpWork::store() const {
  return fStore ? fStore : std::make_shared<KeyStore>(platform::Hive::User);
}

std::string Tqv_TwainSetUpWork::RegistryKey() {
  return std::string(TwainRegistryRoot) + "\\" + std::string(TwainRegistrySection);
}

std::string Tqv_TwainSetUpWork::ErrorContent(bool writing, const std::string &message) {
  return std::string("Unzureichende Rechte zum ") + (writing ? "Schreiben" : "Lesen") +
         " der Registrierungsdatenbank.\rHKCU\\" + std::string(TwainRegistryRoot) + "\r" + message;
}

void Tqv_TwainSetUpWork::reportError(bool writing, const std::string &message) const {
  // The error box "Twain-Fehler" (type error, OK) in a program with windows; a program without them
  // writes the text to the event log under that name instead.
  if (!MessageDlgHookInstalled()) {
    platform::LogEvent("Twain-Fehler", platform::EventType::Error, ErrorContent(writing, message));
    return;
  }
  TMessageDlgRequest request;
  request.Instruction = "Twain-Fehler";
  request.Content = ErrorContent(writing, message);
  request.DlgType = mtError;
  request.Buttons = {mbOK};
  ShowMessageDlg(request);
}

void Tqv_TwainSetUpWork::LoadFromRegistry() {
  try {
    auto s = store();
    const std::string key = RegistryKey();
    // Read into a plain integer first, because only 0 and 1 are valid generations; a stored "7"
    // leaves fVersion as it was.
    int32_t version = static_cast<int32_t>(fVersion);
    readInt(*s, key, "Version", version);
    if (version == 0 || version == 1) fVersion = static_cast<Tqv_TwainVersion>(version);
    readBool(*s, key, "ShowDialog", fShowDialog);
    readBool(*s, key, "QuestIterate", fQuestIterate);
    readBool(*s, key, "RemoveEmptyPages", fRemoveEmptyPages);
    readBool(*s, key, "PanAndScan", fPanAndScan);
    readInt(*s, key, "Rand", fRand);
    readBool(*s, key, "DetectSeperateSheet", fDetectSeperateSheet);
  } catch (const std::exception &e) {
    reportError(false, e.what());
  }
  // Set whether or not the load succeeded; fields read before an exception keep their new values.
  fModified = true;
}

void Tqv_TwainSetUpWork::SaveToRegistry() {
  try {
    const std::string key = RegistryKey();
    auto b = [](bool v) { return KeyValue::String(v ? "1" : "0"); };
    KeyStoreBatch batch;
    batch.CreateKey(key)
        .Write(key, "Version", KeyValue::String(std::to_string(static_cast<int32_t>(fVersion))))
        .Write(key, "ShowDialog", b(fShowDialog))
        .Write(key, "QuestIterate", b(fQuestIterate))
        .Write(key, "RemoveEmptyPages", b(fRemoveEmptyPages))
        .Write(key, "PanAndScan", b(fPanAndScan))
        .Write(key, "Rand", KeyValue::String(std::to_string(fRand)))
        .Write(key, "DetectSeperateSheet", b(fDetectSeperateSheet));
    store()->Apply(batch);
  } catch (const std::exception &e) {
    reportError(true, e.what());
  }
  fModified = true;
}

namespace {
template <class T> bool change(T &field, T value) {
  if (field == value) return false;
  field = value;
  return true;
}
} // namespace

void Tqv_TwainSetUpWork::SetQuestIterate(bool value) {
  if (change(fQuestIterate, value)) SaveToRegistry();
}
void Tqv_TwainSetUpWork::SetShowDialog(bool value) {
  if (change(fShowDialog, value)) SaveToRegistry();
}
void Tqv_TwainSetUpWork::SetVersion(Tqv_TwainVersion value) {
  if (change(fVersion, value)) SaveToRegistry();
}
void Tqv_TwainSetUpWork::SetRemoveEmptyPages(bool value) {
  if (change(fRemoveEmptyPages, value)) SaveToRegistry();
}
void Tqv_TwainSetUpWork::SetDetectSeperateSheet(bool value) {
  if (change(fDetectSeperateSheet, value)) SaveToRegistry();
}
void Tqv_TwainSetUpWork::SetPanAndScan(bool value) {
  if (change(fPanAndScan, value)) SaveToRegistry();
}
void Tqv_TwainSetUpWork::SetRand(int32_t value) {
  if (change(fRand, value)) SaveToRegistry();
}

// The order and widths are the format LoadFromStream expects: 2 + 4 + 4 * 1 + 4 + 1 = 15 bytes,
// led by the marker 1.
void Tqv_TwainSetUpWork::SaveToStream(platform::TStream &AStream) const {
  Tqv_StreamHelper out(AStream);
  out.WriteWord(1);
  out.WriteInteger(static_cast<int32_t>(fVersion));
  out.WriteByte(fShowDialog);
  out.WriteByte(fQuestIterate);
  out.WriteByte(fRemoveEmptyPages);
  out.WriteByte(fPanAndScan);
  out.WriteInteger(fRand);
  out.WriteByte(fDetectSeperateSheet);
}

void Tqv_TwainSetUpWork::LoadFromStream(platform::TStream &AStream) {
  Tqv_StreamHelper in(AStream);
  if (in.ReadWord() >= 1) {
    fVersion = TwainVersionNew;
    // The integer must still be consumed, or the flags after it would be read from the wrong
    // position.
    in.ReadInteger(); // the stored generation is not used
    fShowDialog = in.ReadByte() != 0;
    fQuestIterate = in.ReadByte() != 0;
    fRemoveEmptyPages = in.ReadByte() != 0;
    fPanAndScan = in.ReadByte() != 0;
    fRand = in.ReadInteger();
    fDetectSeperateSheet = in.ReadByte() != 0;
  }
  // Assigning the fields directly and saving here gives one write; the setters would save once per
  // changed value.
  SaveToRegistry();
}

Tqv_TwainSetUpWork &TwainSetUpWork() {
  // The first call constructs the object and so reads the key store; an error report can appear at
  // that point.
  static Tqv_TwainSetUpWork settings;
  return settings;
}

} // namespace vesk::base
