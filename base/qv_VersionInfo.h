#pragma once
// Version information of executables: the entries of an executable's version record (company name,
// file version, product name, ...) read from the file without running it, and dotted versions that
// compare by their numbers.
//
// TVersionInfo reads the record of LibraryName (see base/ElfVersionRecord.h) into a dictionary whose
// keys are the entry names in upper case; entries whose value is blank are not stored. Every Refresh
// starts from an empty dictionary, so entries of a file read before never remain.
// A TVersionInfo belongs to one thread at a time. Raises EVersionInfoException with the system's
// text when the file cannot be read or is no executable; a record without its end raises
// platform::EReadError. A file without a record gives an empty dictionary.
//
// IFileVersion / TFileVersionImpl: four signed 32-bit numbers parsed from a text; immutable, any
// thread.

#include "base/qv_Generics.Collections.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace vesk::base {

class EVersionInfoException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TVersionInfo {
public:
  class TVersionInfo_Dict : public TInterfacedDictionary<std::string, std::string> {};

  // The running program's own file.
  TVersionInfo();
  explicit TVersionInfo(const std::filesystem::path &ALibraryName);
  TVersionInfo(const TVersionInfo &) = delete;
  TVersionInfo &operator=(const TVersionInfo &) = delete;

  const std::filesystem::path &LibraryName() const { return fLibraryName; }
  // Stores the name and reads the file's record.
  void SetLibraryName(const std::filesystem::path &value);
  void Refresh();

  // Index 1 to 10 (CompanyName ... Comments); the empty text for an absent entry or another index.
  std::string GetByIndex(int Index) const;
  std::string CompanyName() const { return GetByIndex(1); }
  std::string FileDescription() const { return GetByIndex(2); }
  std::string FileVersion() const { return GetByIndex(3); }
  std::string InternalName() const { return GetByIndex(4); }
  std::string LegalCopyright() const { return GetByIndex(5); }
  std::string LegalTrademarks() const { return GetByIndex(6); }
  std::string OriginalFilename() const { return GetByIndex(7); }
  std::string ProductName() const { return GetByIndex(8); }
  std::string ProductVersion() const { return GetByIndex(9); }
  std::string Comments() const { return GetByIndex(10); }

  // The entry of that name (trimmed, any case). Raises EListError "Eintrag nicht gefunden" when
  // the record has no such entry.
  std::string VersionInfoItemByName(const std::string &ItemName) const;
  // Refreshes, then renders the entries as the "<MODUL>" fragment (CR LF and TAB layout).
  std::string AsXML();

  const TVersionInfo_Dict &Dictionary() const { return *fVersionInfo_Dict; }

private:
  std::shared_ptr<TVersionInfo_Dict> fVersionInfo_Dict;
  std::filesystem::path fLibraryName;
};

// The path of the running program (from /proc/self/exe).
std::filesystem::path ProgramFileName();
// Process-wide objects for the program file and for the module holding this code (the same object in
// our statically linked programs). Created on first use; not to be changed by their readers.
TVersionInfo &ProgramVersionInfo();
TVersionInfo &ModuleVersionInfo();

class IFileVersion {
public:
  virtual ~IFileVersion() = default;
  virtual int32_t Major() const = 0;
  virtual int32_t Minor() const = 0;
  virtual int32_t Release() const = 0;
  virtual int32_t Build() const = 0;
  // 0 when other is lower than this version, 1 when equal, 2 when higher.
  virtual int Compare(const IFileVersion &other) const = 0;
};
using IFileVersionPtr = std::shared_ptr<const IFileVersion>;

class TFileVersionImpl : public IFileVersion {
public:
  // Parts split at "."; each reads as the whole number it begins with (blanks, sign, digits), 0 when
  // it has none; parts beyond the fourth are ignored. Numbers beyond 32 bits saturate.
  explicit TFileVersionImpl(std::string aFileVersion);
  int32_t Major() const override { return FMajor; }
  int32_t Minor() const override { return FMinor; }
  int32_t Release() const override { return FRelease; }
  int32_t Build() const override { return FBuild; }
  int Compare(const IFileVersion &other) const override;
  const std::string &FileVersionText() const { return FFileVersion; }

private:
  std::string FFileVersion;
  int32_t FMajor = 0, FMinor = 0, FRelease = 0, FBuild = 0;
};

IFileVersionPtr NewFileVersion(const std::string &aFileVersion);

} // namespace vesk::base
