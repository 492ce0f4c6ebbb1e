/*
 * Turns one field of a version record into a label's caption and keeps it current. The setters for
 * the record, the item kind, the format and the user item all end in UpdateText, which reads the
 * value through itemValue and passes it to FormatVersionItem. The label observes the record
 * without owning it, and the notifications either refresh the text or drop the pointer.
 */
#include "base/ui/qv_VerInfoLabel.h"

#include "base/Format.h"
#include "base/qv_StringHelpers_Unit.h"

#include <cctype>

namespace vesk::base {

namespace {

// Whether every placeholder of the format takes a string ("%s", "%0:s", "%-10.3s"; "%%" is none).
bool onlyStringPlaceholders(const std::string &format) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i < format.size() && format[i] == '%') continue;
    while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == ':' ||
                                 format[i] == '-' || format[i] == '.'))
      ++i;
    // i now stands on the conversion letter, and the loop's increment steps past it. "%-10.3s"
    // passes, "%5d" fails at the d, and a single "%" at the end fails because no letter follows.
    if (i >= format.size() || std::tolower(static_cast<unsigned char>(format[i])) != 's') return false;
  }
  return true;
}

} // namespace

std::string FormatVersionItem(const std::string &displayFormat, const std::string &value) {
  if (TrimText(displayFormat).empty()) return value;
  if (!onlyStringPlaceholders(displayFormat)) return value;
  try {
    return Format(displayFormat, {platform::TVariant(value)});
  } catch (const std::exception &) {
    return value; // "%s %s": a second argument is missing
  }
}

void TShadow::Assign(const TShadow &source) {
  FColor = source.FColor;
  FShadowSpaceY = source.FShadowSpaceY;
  FShadowSpaceX = source.FShadowSpaceX;
  FEnabled = source.FEnabled;
}

TCustomVersionInfoLabel::TCustomVersionInfoLabel(QWidget *parent) : QLabel(parent) {
  UpdateText();
}

TCustomVersionInfoLabel::~TCustomVersionInfoLabel() {
  // Without this the record would keep a pointer to a destroyed label.
  if (fVersionInfo) fVersionInfo->RemoveObserver(this);
}

void TCustomVersionInfoLabel::SetVerInfo(TVerInfo *value) {
  // Leaving the old record first also covers setting the same record again: the label is removed
  // and then added once.
  if (fVersionInfo) fVersionInfo->RemoveObserver(this);
  fVersionInfo = value;
  if (fVersionInfo) fVersionInfo->AddObserver(this);
  UpdateText();
}

void TCustomVersionInfoLabel::SetLabelType(TVersionInfoLabelType value) {
  fLabelType = value;
  UpdateText();
}

void TCustomVersionInfoLabel::SetDisplayFormat(const std::string &value) {
  fDisplayFormat = value;
  UpdateText();
}

void TCustomVersionInfoLabel::SetUserItemName(const std::string &value) {
  FUserItemName = value;
  UpdateText();
}

std::string TCustomVersionInfoLabel::itemValue() const {
  // The caller must have checked that a record is bound, as UpdateText does.
  const TVerInfo &v = *fVersionInfo;
  switch (fLabelType) {
  case ltLibraryName:
    return v.LibraryName().string();
  case ltCompanyName:
    return v.CompanyName();
  case ltFileDescription:
    return v.FileDescription();
  case ltFileVersion:
    return v.FileVersion();
  case ltInternalName:
    return v.InternalName();
  case ltLegalCopyRight:
    return v.LegalCopyright();
  case ltLegalTrademarks:
    return v.LegalTrademarks();
  case ltOriginalFileName:
    return v.OriginalFilename();
  case ltProductName:
    return v.ProductName();
  case ltProductVersion:
    return v.ProductVersion();
  case ltComments:
    return v.Comments();
  case ltUserItem:
    try {
      return v.VersionInfoItemByName(FUserItemName);
    } catch (const std::exception &) {
      // The empty value still goes through the display format, so "No. %s" shows "No. ".
      return {};
    }
  }
  return {};
}

void TCustomVersionInfoLabel::UpdateText() {
  if (!fVersionInfo) {
    setText(QString());
    return;
  }
  setText(QString::fromStdString(FormatVersionItem(fDisplayFormat, itemValue())));
}

void TCustomVersionInfoLabel::VerInfoChanged(TVerInfo &sender) {
  if (&sender == fVersionInfo) UpdateText();
}

void TCustomVersionInfoLabel::VerInfoDestroyed(TVerInfo &sender) {
  if (&sender != fVersionInfo) return;
  // Clearing the pointer keeps the destructor and SetVerInfo from calling RemoveObserver on a
  // record that is gone.
  fVersionInfo = nullptr;
  UpdateText();
}

TVersionInfoLabel::TVersionInfoLabel(QWidget *parent) : TCustomVersionInfoLabel(parent) {
  UpdateText();
}

void TVersionInfoLabel::SetShadow(const TShadow &value) {
  FShadow.Assign(value);
  update();
}

} // namespace vesk::base
