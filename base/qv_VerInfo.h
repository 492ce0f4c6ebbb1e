#pragma once
// TVerInfo: the version record of the running program or of another file (base/qv_VersionInfo.h)
// as a component that labels bind to; bound observers (the version labels of base/ui/qv_VerInfoLabel.h)
// are told when it reads another file and when it is destroyed.
//
// VerInfoType itApplicationVerInfo reads the running program, itLibraryVerInfo another file (or the
// module holding this code). SetLibraryName stores the name and reads that file only while the type is
// itLibraryVerInfo; SetVerInfoType reads LibraryName when it is not blank, else the program (or the
// module) for the type. Errors while reading are swallowed: the items are then empty.
//
// Ownership: TVerInfo owns its TVersionInfo, not its observers; an observer removes itself before it
// dies, and TVerInfo tells the remaining ones (VerInfoDestroyed) when it dies first.
// Threads: one thread at a time (the GUI thread where labels are bound). Raises: EListError from
// VersionInfoItemByName for an entry the record lacks; nothing else.

#include "base/qv_VersionInfo.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::base {

enum TVerInfoType { itApplicationVerInfo, itLibraryVerInfo };

class TVerInfo;

class IVerInfoObserver {
public:
  virtual ~IVerInfoObserver() = default;
  // The component read a file (or another one).
  virtual void VerInfoChanged(TVerInfo &sender) = 0;
  // The component is being destroyed; the observer is unbound already.
  virtual void VerInfoDestroyed(TVerInfo &sender) = 0;
};

class TVerInfo {
public:
  // Reads the running program.
  TVerInfo();
  ~TVerInfo();
  TVerInfo(const TVerInfo &) = delete;
  TVerInfo &operator=(const TVerInfo &) = delete;

  const std::filesystem::path &LibraryName() const { return fLibraryName; }
  void SetLibraryName(const std::filesystem::path &value);
  TVerInfoType VerInfoType() const { return fVerInfoTye; }
  void SetVerInfoType(TVerInfoType value);

  // The items of the record; empty when the file has no such item.
  std::string CompanyName() const { return fVerInfo->CompanyName(); }
  std::string FileDescription() const { return fVerInfo->FileDescription(); }
  std::string FileVersion() const { return fVerInfo->FileVersion(); }
  std::string InternalName() const { return fVerInfo->InternalName(); }
  std::string LegalCopyright() const { return fVerInfo->LegalCopyright(); }
  std::string LegalTrademarks() const { return fVerInfo->LegalTrademarks(); }
  std::string OriginalFilename() const { return fVerInfo->OriginalFilename(); }
  std::string ProductName() const { return fVerInfo->ProductName(); }
  std::string ProductVersion() const { return fVerInfo->ProductVersion(); }
  std::string Comments() const { return fVerInfo->Comments(); }
  std::string VersionInfoItemByName(const std::string &ItemName) const;
  // The file the items come from.
  const std::filesystem::path &FileRead() const { return fVerInfo->LibraryName(); }

  // Binding: an observer is entered once; removing an unknown one does nothing.
  void AddObserver(IVerInfoObserver *observer);
  void RemoveObserver(IVerInfoObserver *observer);

private:
  void readFile(const std::filesystem::path &file);
  void notifyChanged();

  std::unique_ptr<TVersionInfo> fVerInfo;
  std::vector<IVerInfoObserver *> fLabels;
  TVerInfoType fVerInfoTye = itApplicationVerInfo;
  std::filesystem::path fLibraryName;
};

} // namespace vesk::base
