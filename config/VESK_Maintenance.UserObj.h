#pragma once
// Blocks 2 and 4 of the settings file: one user name and password pair (the service's database user,
// and the write-access user). Both values are kept scrambled in memory and in the file, and each save
// surrounds them with random filler, so that their place and length in the file vary.
//
// Values are 8-bit texts: the UTF-8 given to the setters is held in Windows-1252, so a character that
// Windows-1252 lacks reads back as '?'.
//
// In the file the user name is scrambled and the password enciphered with the settings key
// (SettingsSecrets.h).
//
// One object belongs to one thread. LoadFromStream swallows read errors (a cut-off block keeps what
// was read); LoadFromStreamChecked raises EValueReadError and then leaves the object unchanged. Both
// raise platform::EKeyTextError when the settings key cannot be had, and so does SaveToStream.

#include "platform/Stream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vesk::config {

class TUserObj {
public:
  // The one-byte masks of the scrambling (XOR); changing them changes what stored files mean.
  static constexpr uint8_t UserNameMask = 0x5C;
  static constexpr uint8_t PasswordMask = 0xA3;

  TUserObj() = default;

  static std::unique_ptr<TUserObj> CreateFromStream(platform::TStream *AStream);
  void LoadFromStream(platform::TStream *AStream);
  void LoadFromStreamChecked(platform::TStream *AStream);
  // Makes new fillers, then writes filler, user name, password, filler.
  void SaveToStream(platform::TStream &Stream);

  std::string GetUserName() const;
  void SetUserName(const std::string &Value);
  std::string GetPassWord() const;
  void SetPassWord(const std::string &Value);

  // Same user name and password (fillers do not count).
  bool SameCredentials(const TUserObj &other) const {
    return fUserName == other.fUserName && fPassword == other.fPassword;
  }

private:
  struct Fields {
    std::string Filler1, UserName, Password, Filler2;
  };
  static Fields readFields(platform::TStream &stream, Fields start, bool swallow);

  // All four are Windows-1252 bytes; user name and password scrambled.
  std::string fFiller1;
  std::string fFiller2;
  std::string fUserName;
  std::string fPassword;
};

} // namespace vesk::config
