/*
 * Moves one user name and password between three forms: UTF-8 at the getters and setters,
 * XOR-scrambled Windows-1252 bytes in the fields, and strings in the stream. The user name is
 * stored in its scrambled form, while the password is unscrambled and enciphered on saving, so
 * readFields treats the two differently. Both loaders pass their current fields to readFields and
 * assign the result afterwards.
 */
#include "config/VESK_Maintenance.UserObj.h"

#include "config/SettingsSecrets.h"
#include "config/ValueStream.h"
#include "platform/TextEncoding.h"

#include <random>

namespace vesk::config {
namespace {

constexpr uint8_t kUserNameMask = TUserObj::UserNameMask;
constexpr uint8_t kPasswordMask = TUserObj::PasswordMask;

// XOR with the same mask undoes itself, so this serves both directions: 0x41 with mask 0x5C gives
// 0x1D, and 0x1D gives 0x41 again.
std::string scramble(std::string bytes, uint8_t mask) {
  for (char &c : bytes)
    c = static_cast<char>(static_cast<uint8_t>(c) ^ mask);
  return bytes;
}

std::string makeFiller(std::mt19937 &rng) {
  std::uniform_int_distribution<int> length(0, 99), code(0, 254);
  std::string filler(static_cast<size_t>(length(rng)), '\0');
  for (char &c : filler)
    c = static_cast<char>(code(rng));
  return filler;
}

} // namespace

std::unique_ptr<TUserObj> TUserObj::CreateFromStream(platform::TStream *AStream) {
  auto user = std::make_unique<TUserObj>();
  user->LoadFromStream(AStream);
  return user;
}

// The fields arrive holding the caller's values and are replaced one by one. If the third string
// is damaged and swallow is set, the result has the new first filler and user name but the old
// password and second filler.
TUserObj::Fields TUserObj::readFields(platform::TStream &stream, Fields fields, bool swallow) {
  TValueReader reader(stream);
  try {
    fields.Filler1 = platform::Utf8ToCp1252(reader.ReadString());
    fields.UserName = platform::Utf8ToCp1252(reader.ReadString());
    // The file holds the password enciphered; memory holds it scrambled like the user name.
    fields.Password =
        scramble(platform::Utf8ToCp1252(DecipherSettingsPassword(reader.ReadString())), kPasswordMask);
    fields.Filler2 = platform::Utf8ToCp1252(reader.ReadString());
    reader.FinishReading();
  } catch (const EValueReadError &) {
    // Rethrowing skips the caller's assignments, which keeps its object unchanged. Other
    // exceptions, such as a missing settings key, pass through whatever swallow says.
    if (!swallow) throw;
  }
  return fields;
}

void TUserObj::LoadFromStream(platform::TStream *AStream) {
  if (AStream == nullptr || AStream->GetPosition() >= AStream->GetSize()) return;
  // A damaged block keeps the values read before the damage; the reader's release leaves the stream
  // after the last value it consumed.
  Fields f = readFields(*AStream, {fFiller1, fUserName, fPassword, fFiller2}, true);
  fFiller1 = std::move(f.Filler1);
  fUserName = std::move(f.UserName);
  fPassword = std::move(f.Password);
  fFiller2 = std::move(f.Filler2);
}

void TUserObj::LoadFromStreamChecked(platform::TStream *AStream) {
  if (AStream == nullptr || AStream->GetPosition() >= AStream->GetSize()) return;
  // The braces follow the order of Fields, which differs from the order of the class's own
  // members. All four are strings, so a swap would still compile.
  Fields f = readFields(*AStream, {fFiller1, fUserName, fPassword, fFiller2}, false);
  fFiller1 = std::move(f.Filler1);
  fUserName = std::move(f.UserName);
  fPassword = std::move(f.Password);
  fFiller2 = std::move(f.Filler2);
}

void TUserObj::SaveToStream(platform::TStream &Stream) {
  // Seeded once per thread, at its first save; later saves continue the same sequence.
  static thread_local std::mt19937 rng{std::random_device{}()};
  fFiller1 = makeFiller(rng);
  fFiller2 = makeFiller(rng);
  TValueWriter writer(Stream);
  writer.WriteString(platform::Cp1252ToUtf8(fFiller1));
  writer.WriteString(platform::Cp1252ToUtf8(fUserName));
  writer.WriteString(EncipherSettingsPassword(GetPassWord()));
  writer.WriteString(platform::Cp1252ToUtf8(fFiller2));
}

std::string TUserObj::GetUserName() const {
  return platform::Cp1252ToUtf8(scramble(fUserName, kUserNameMask));
}

void TUserObj::SetUserName(const std::string &Value) {
  // Conversion must precede the XOR, since scrambled bytes are no longer UTF-8; GetUserName
  // therefore unscrambles first and converts last.
  fUserName = scramble(platform::Utf8ToCp1252(Value), kUserNameMask);
}

std::string TUserObj::GetPassWord() const {
  return platform::Cp1252ToUtf8(scramble(fPassword, kPasswordMask));
}

void TUserObj::SetPassWord(const std::string &Value) {
  fPassword = scramble(platform::Utf8ToCp1252(Value), kPasswordMask);
}

} // namespace vesk::config
