/*
 * Reads the version record of an executable into a dictionary and parses dotted versions for
 * comparison. SetLibraryName and AsXML both go through Refresh, which clears the dictionary, reads
 * the ELF section and stores the non-blank entries under upper-case names. Lookups by index and by
 * name use keys in that same form. TFileVersionImpl is independent of this and works only on the
 * text it is given.
 */
#include "base/qv_VersionInfo.h"

#include "base/ElfVersionRecord.h"
#include "base/qv_StringHelpers_Unit.h"
#include "platform/TextEncoding.h"

#include <array>
#include <climits>
#include <string_view>
#include <system_error>

namespace vesk::base {

namespace {

// The position is the index minus one: GetByIndex(3) reads "FILEVERSION". The spelling has to be
// upper case to match the keys Refresh stores.
constexpr std::array<const char *, 10> kIndexKeys = {
    "COMPANYNAME",     "FILEDESCRIPTION",  "FILEVERSION", "INTERNALNAME",   "LEGALCOPYRIGHT",
    "LEGALTRADEMARKS", "ORIGINALFILENAME", "PRODUCTNAME", "PRODUCTVERSION", "COMMENTS"};

bool isBlank(std::string_view s) {
  // Unsigned, so bytes of 128 and more count as text; as negative chars they would pass for
  // blanks.
  for (unsigned char c : s)
    if (c > ' ') return false;
  return true;
}

int32_t leadingNumber(std::string_view part) {
  size_t i = 0;
  while (i < part.size() && part[i] == ' ')
    ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  int64_t value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    value = value * 10 + (part[i] - '0');
    // Clamping at 2147483648, one above INT32_MAX, stops overflow in long digit runs yet lets
    // "-2147483648" come out exactly; a positive value is cut to 2147483647 below.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

} // namespace

TVersionInfo::TVersionInfo() : TVersionInfo(ProgramFileName()) {}

TVersionInfo::TVersionInfo(const std::filesystem::path &ALibraryName)
    : fVersionInfo_Dict(std::make_shared<TVersionInfo_Dict>()) {
  SetLibraryName(ALibraryName);
}

void TVersionInfo::SetLibraryName(const std::filesystem::path &value) {
  fLibraryName = value;
  // If this raises, the new name stays stored and the dictionary is empty.
  Refresh();
}

void TVersionInfo::Refresh() {
  fVersionInfo_Dict->Clear();
  std::optional<std::string> record;
  try {
    record = ReadElfSection(fLibraryName, kVersionRecordSection);
  } catch (const EElfFileError &e) {
    throw EVersionInfoException(e.what());
  }
  if (!record) return;
  for (const auto &[key, value] : ParseVersionRecord(*record))
    if (!isBlank(value)) fVersionInfo_Dict->AddOrSetValue(platform::AsciiUpper(key), value);
}

std::string TVersionInfo::GetByIndex(int Index) const {
  std::string value;
  if (Index >= 1 && Index <= static_cast<int>(kIndexKeys.size()))
    fVersionInfo_Dict->TryGetValue(kIndexKeys[static_cast<size_t>(Index - 1)], value);
  return value;
}

std::string TVersionInfo::VersionInfoItemByName(const std::string &ItemName) const {
  return fVersionInfo_Dict->GetItem(StringHelper(StringHelper(ItemName)->Trim())->ToUpper());
}

std::string TVersionInfo::AsXML() {
  Refresh();
  std::string entries;
  for (const auto &pair : fVersionInfo_Dict->ToArray()) {
    if (pair.Key.empty()) continue;
    if (pair.Value.empty())
      entries += "\r\n\t\t<" + pair.Key + "/>";
    else
      entries += "\r\n\t\t<" + pair.Key + ">" + pair.Value + "</" + pair.Key + ">";
  }
  std::string xml = "<MODUL>\r\n\t<MODUL_FILE>" + fLibraryName.string() + "</MODUL_FILE>\r\n\t";
  if (entries.empty()) return xml + "<VERSIONINFO/>\r\n</MODUL>";
  return xml + "<VERSIONINFO>" + entries + "\r\n\t</VERSIONINFO>\r\n</MODUL>";
}

std::filesystem::path ProgramFileName() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the link path itself is returned, which still leads to the
  // running program when opened.
  return ec ? std::filesystem::path("/proc/self/exe") : path;
}

TVersionInfo &ProgramVersionInfo() {
  static TVersionInfo info;
  return info;
}

TVersionInfo &ModuleVersionInfo() {
  return ProgramVersionInfo();
}

TFileVersionImpl::TFileVersionImpl(std::string aFileVersion) : FFileVersion(std::move(aFileVersion)) {
  int32_t *numbers[] = {&FMajor, &FMinor, &FRelease, &FBuild};
  // Views the member, since the parameter has been moved from.
  std::string_view rest = FFileVersion;
  for (int32_t *n : numbers) {
    const size_t dot = rest.find('.');
    *n = leadingNumber(rest.substr(0, dot));
    // Missing parts keep their 0: "1.2" becomes 1, 2, 0, 0.
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
}

// The first differing part decides, compared as numbers: for 1.10 against 1.9 the second part
// gives 9 < 10 and so 0, although "1.9" sorts higher as text.
int TFileVersionImpl::Compare(const IFileVersion &other) const {
  const int32_t mine[] = {FMajor, FMinor, FRelease, FBuild};
  const int32_t theirs[] = {other.Major(), other.Minor(), other.Release(), other.Build()};
  for (int i = 0; i < 4; ++i) {
    if (theirs[i] < mine[i]) return 0;
    if (theirs[i] > mine[i]) return 2;
  }
  return 1;
}

IFileVersionPtr NewFileVersion(const std::string &aFileVersion) {
  return std::make_shared<TFileVersionImpl>(aFileVersion);
}

} // namespace vesk::base
