#pragma once
// Labels that show one item of a TVerInfo (base/qv_VerInfo.h) and follow it when it reads another
// file: TCustomVersionInfoLabel, and TVersionInfoLabel with its TShadow settings.
//
// The text: empty without a bound TVerInfo; else the item chosen by LabelType (ltUserItem: the
// record's entry UserItemName, empty when the record lacks it). A DisplayFormat that is not blank is
// form text with the item as its one string argument ("© %s"): a format without a placeholder gives
// the format alone, one whose placeholder takes no string (a number) or that does not format gives
// the item alone. The label never throws while it updates.
//
// Binding: setting VerInfo unbinds from the previous component and binds to the new one; destroying
// the label unbinds it; destroying the component empties the label's text.
//
// The shadow settings are stored and copied (Assign, SetShadow); the label draws as a plain label.
//
// Threads: GUI thread.

#include "base/qv_VerInfo.h"
#include "base/ui/Graphics.h"

#include <QLabel>

#include <cstdint>
#include <string>

namespace vesk::base {

enum TVersionInfoLabelType {
  ltLibraryName,
  ltCompanyName,
  ltFileDescription,
  ltFileVersion,
  ltInternalName,
  ltLegalCopyRight,
  ltLegalTrademarks,
  ltOriginalFileName,
  ltProductName,
  ltProductVersion,
  ltComments,
  ltUserItem
};

class TShadow {
public:
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  TColor Color() const { return FColor; }
  void SetColor(TColor value) { FColor = value; }
  int ShadowSpaceX() const { return FShadowSpaceX; }
  void SetShadowSpaceX(int value) { FShadowSpaceX = value; }
  int ShadowSpaceY() const { return FShadowSpaceY; }
  void SetShadowSpaceY(int value) { FShadowSpaceY = value; }
  void Assign(const TShadow &source);

private:
  bool FEnabled = true;
  int FShadowSpaceY = 1;
  int FShadowSpaceX = 1;
  TColor FColor = clBlack;
};

class TCustomVersionInfoLabel : public QLabel, public IVerInfoObserver {
  Q_OBJECT
public:
  explicit TCustomVersionInfoLabel(QWidget *parent = nullptr);
  ~TCustomVersionInfoLabel() override;

  TVerInfo *VerInfo() const { return fVersionInfo; }
  void SetVerInfo(TVerInfo *value);
  TVersionInfoLabelType LabelType() const { return fLabelType; }
  void SetLabelType(TVersionInfoLabelType value);
  const std::string &DisplayFormat() const { return fDisplayFormat; }
  void SetDisplayFormat(const std::string &value);
  const std::string &UserItemName() const { return FUserItemName; }
  void SetUserItemName(const std::string &value);

  // The text for the bound component's current record.
  void UpdateText();

  void VerInfoChanged(TVerInfo &sender) override;
  void VerInfoDestroyed(TVerInfo &sender) override;

private:
  std::string itemValue() const;

  TVerInfo *fVersionInfo = nullptr;
  TVersionInfoLabelType fLabelType = ltFileVersion;
  std::string fDisplayFormat;
  std::string FUserItemName;
};

class TVersionInfoLabel : public TCustomVersionInfoLabel {
  Q_OBJECT
public:
  explicit TVersionInfoLabel(QWidget *parent = nullptr);

  TShadow &Shadow() { return FShadow; }
  // Copies the four values and repaints.
  void SetShadow(const TShadow &value);

private:
  TShadow FShadow;
};

// The caption for an item and a display format (rules above).
std::string FormatVersionItem(const std::string &displayFormat, const std::string &value);

} // namespace vesk::base
