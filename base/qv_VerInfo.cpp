#include "base/qv_VerInfo.h"

#include "base/qv_StringHelpers_Unit.h"

#include <algorithm>

namespace vesk::base {

TVerInfo::TVerInfo() : fVerInfo(std::make_unique<TVersionInfo>(ProgramFileName())) {}

TVerInfo::~TVerInfo() {
  std::vector<IVerInfoObserver *> labels;
  labels.swap(fLabels);
  for (IVerInfoObserver *label : labels)
    label->VerInfoDestroyed(*this);
}

void TVerInfo::readFile(const std::filesystem::path &file) {
  try {
    fVerInfo->SetLibraryName(file);
  } catch (const std::exception &) {
    // an unreadable file leaves the items empty (every read starts from an empty record)
  }
}

void TVerInfo::notifyChanged() {
  const std::vector<IVerInfoObserver *> labels = fLabels; // an observer may unbind itself
  for (IVerInfoObserver *label : labels)
    if (std::find(fLabels.begin(), fLabels.end(), label) != fLabels.end()) label->VerInfoChanged(*this);
}

void TVerInfo::SetLibraryName(const std::filesystem::path &value) {
  fLibraryName = value;
  if (fVerInfoTye == itLibraryVerInfo) readFile(fLibraryName);
  notifyChanged();
}

void TVerInfo::SetVerInfoType(TVerInfoType value) {
  fVerInfoTye = value;
  // This code is linked into the program: the module that holds it is the program's file.
  const std::filesystem::path file =
      TrimText(fLibraryName.string()).empty() ? ProgramFileName() : fLibraryName;
  readFile(file);
  notifyChanged();
}

std::string TVerInfo::VersionInfoItemByName(const std::string &ItemName) const {
  return fVerInfo->VersionInfoItemByName(ItemName);
}

void TVerInfo::AddObserver(IVerInfoObserver *observer) {
  if (observer && std::find(fLabels.begin(), fLabels.end(), observer) == fLabels.end())
    fLabels.push_back(observer);
}

void TVerInfo::RemoveObserver(IVerInfoObserver *observer) {
  std::erase(fLabels, observer);
}

} // namespace vesk::base
