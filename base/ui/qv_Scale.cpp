/*
 * Turns sizes, rectangles and widget trees designed for 96 DPI into scaled ones. The main scaler
 * takes its percentage from ScreenDpi; a family scaler loads its own from the key store, and
 * EffectivePercent multiplies the two. Widget trees are scaled from the top down, a parent's font
 * before its children. The main scaler, the DPI function and the key store are process-wide and
 * guarded by gLock, which is not recursive: code here copies what it needs and releases the lock
 * before calling anything that may take it again.
 */
#include "base/ui/qv_Scale.h"

#include "base/ui/LayoutPlacement.h"
#include "platform/NumberFormat.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

namespace vesk::base {

using platform::MulDiv;

namespace {

const char *const kNarrowNoBreakSpace = "\u202F";

std::mutex gLock; // the main scaler, the seams
std::shared_ptr<Tqv_ScalerWork> gMain;
std::function<int()> gDpi;
std::shared_ptr<platform::KeyStore> gStore;

void scaleFont(QWidget *widget, int percent, bool always) {
  QFont font = widget->font();
  const bool ownSize = widget->testAttribute(Qt::WA_SetFont) && (font.resolveMask() & QFont::SizeResolved);
  // Scaling an inherited size would apply the percentage twice: a 10 pt parent at 150 % is already
  // 15 pt, and the child would start from that 15.
  if (!always && !ownSize) return; // inherits the size of its (scaled) parent
  // A QFont has its size in points or in pixels and reports -1 for the other, so just the unit in
  // use is scaled.
  if (font.pointSize() > 0)
    font.setPointSize(MulDiv(font.pointSize(), percent, 100));
  else if (font.pixelSize() > 0)
    font.setPixelSize(MulDiv(font.pixelSize(), percent, 100));
  widget->setFont(font);
}

void scaleGeometry(QWidget *widget, int percent) {
  const QRect g = widget->geometry();
  const QSize size(MulDiv(g.width(), percent, 100), MulDiv(g.height(), percent, 100));
  if (widget->isWindow())
    widget->resize(size); // a window keeps its place on the screen
  else
    widget->setGeometry(QRect(QPoint(MulDiv(g.x(), percent, 100), MulDiv(g.y(), percent, 100)), size));
}

void scaleChildren(QWidget *parent, int percent) {
  for (QObject *object : parent->children()) {
    auto *child = qobject_cast<QWidget *>(object);
    // Child windows such as dialogs are left out with everything below them.
    if (!child || child->isWindow()) continue;
    // The child's font comes before its own children, which may inherit the size.
    scaleFont(child, percent, false);
    if (!PlacedByLayout(child)) scaleGeometry(child, percent);
    scaleChildren(child, percent);
  }
}

} // namespace

void Tqv_Scaler::TScaleClasses::SetScaleValue(int value) {
  if (value == fScaleValue) return;
  fScaleValue = value;
  for (auto &[cls, scaler] : *this)
    if (scaler) scaler->SetScalePercent(value);
}

void Tqv_Scaler::Create(bool) {
  __ScalePercent = 100;
  fIsVirtual = false;
}

void Tqv_Scaler::SetVirtualScale(int Value) {
  Value = std::clamp(Value, 66, 150);
  // Runs before the class check, so 100 is accepted on a family scaler without an error. A scale
  // once made virtual is not changed here again.
  if (fIsVirtual || Value == 100) return;
  if (typeid(*this) != typeid(Tqv_ScalerWork))
    throw EScalerError("Tqv_Scaler.IsVirtual darf ausschließlich im HauptScaler gesetzt werden.");
  if (__ScalePercent != 100) return;
  SetScalePercent(Value);
  fIsVirtual = true;
}

std::string Tqv_Scaler::AsText(bool AInclActual) {
  std::string text = std::to_string(ScalePercent()) + kNarrowNoBreakSpace + "%";
  const int actual = ScalePercentActual();
  if (AInclActual && actual != ScalePercent())
    text += " (Effektiv " + std::to_string(actual) + kNarrowNoBreakSpace + "%)";
  return text;
}

bool Tqv_Scaler::IsNativeScaled() {
  return ScreenDpi() != 96;
}

void Tqv_ScalerWork::Create(bool AMainScaler) {
  Tqv_Scaler::Create(AMainScaler);
  fIsMain = AMainScaler;
  if (AMainScaler) {
    // For example 120 DPI gives 125 and 96 DPI gives 100.
    __ScalePercent = MulDiv(ScreenDpi(), 100, 96);
  } else {
    __ScalePercent = DefaultScalePercent();
    // Needs the default set just before: with no usable stored value, that default is what gets
    // written to the store.
    LoadFromRegistry();
  }
  fScalePercentOrigin = __ScalePercent;
}

int Tqv_ScalerWork::EffectivePercent() {
  // The main scaler must not be multiplied by itself: 150 % would become 225 %.
  if (fIsMain) return __ScalePercent;
  const double main = MainScaler().ScalePercent();
  // Main 150 and own 120 give 1.5 x 1.2 x 100 = 180.
  return static_cast<int>(platform::Round(main / 100.0 * (__ScalePercent / 100.0) * 100.0));
}

bool Tqv_ScalerWork::Scaled() {
  return EffectivePercent() != 100;
}

void Tqv_ScalerWork::StoreScalePercent(int Value) {
  if (typeid(*this) == typeid(Tqv_ScalerWork))
    throw EScalerError("ScalePercent darf nur in Ableitungen gesetzt werden");
  __ScalePercent = Value;
}

void Tqv_ScalerWork::LoadFromRegistry() {
  int value = -1;
  try {
    if (auto stored = ScalingKeyStore()->ReadValue(kScalingKey, RegistryIdent())) {
      if (stored->type == platform::KeyValueType::String) {
        const std::string &text = stored->text;
        char *end = nullptr;
        const long number = std::strtol(text.c_str(), &end, 10);
        // The whole text must be a number: "110" is taken, while "110%" stops at the percent sign
        // and stays -1. An empty text also ends at '\0', hence its own test.
        if (!text.empty() && end && *end == '\0' && number >= INT32_MIN && number <= INT32_MAX)
          value = static_cast<int>(number);
      } else if (stored->type == platform::KeyValueType::Int32) {
        value = static_cast<int>(stored->number);
      }
    }
  } catch (const std::exception &) {
    value = -1; // an unreadable store counts as a missing value
  }
  if (value < 2) {
    try {
      SaveToRegistry();
    } catch (const std::exception &) {
    }
  } else {
    // Outside the try blocks, so the EScalerError of a plain Tqv_ScalerWork reaches the caller.
    StoreScalePercent(value);
  }
  fScalePercentOrigin = __ScalePercent;
}

void Tqv_ScalerWork::SaveToRegistry() {
  try {
    ScalingKeyStore()->WriteString(kScalingKey, RegistryIdent(), std::to_string(__ScalePercent));
  } catch (const std::exception &e) {
    throw ERegistryException(std::string(e.what()) + "\r\r in Registrierung " + kScalingKey + "\\");
  }
}

std::shared_ptr<Tqv_Scaler> Tqv_ScalerWork::GetScaler() {
  std::lock_guard lock(gLock);
  // Does not make a main scaler: the result is null until MainScaler() has run, and again after
  // ResetMainScaler().
  return gMain;
}

int Tqv_ScalerWork::ScaleValue(int AValue) {
  const int percent = EffectivePercent();
  return percent == 100 ? AValue : MulDiv(AValue, percent, 100);
}

int Tqv_ScalerWork::ScaleValuePartial(int AValue, double APartialScale) {
  const int percent = EffectivePercent();
  if (percent == 100) return AValue;
  const double partial = std::clamp(APartialScale, 0.0, 2.0);
  // Applies only a share of the enlargement: at 150 % a partial scale of 0.5 gives (0.5 x 0.5 + 1)
  // x 100 = 125, so 20 becomes 25. A share of 0 leaves the value alone, and 2 doubles the change.
  const auto factor = static_cast<int>(platform::Round(((percent / 100.0 - 1.0) * partial + 1.0) * 100.0));
  return MulDiv(AValue, factor, 100);
}

int Tqv_ScalerWork::ScaleValueNative(int AValue) {
  // Uses the scaler's own percentage without the main scaler's.
  return __ScalePercent == 100 ? AValue : MulDiv(AValue, __ScalePercent, 100);
}

int Tqv_ScalerWork::ScaleValueReverse(int AValue) {
  const int percent = EffectivePercent();
  // Swaps the factors: at 150 %, 30 goes back to 20. Whole numbers lose fractions, so a round trip
  // need not return the starting value.
  return percent == 100 ? AValue : MulDiv(AValue, 100, percent);
}

bool Tqv_ScalerWork::ScaleRect(QRect &ARect) {
  if (!Scaled()) return false;
  const QRect scaled(ScaleValue(ARect.left()), ScaleValue(ARect.top()), ScaleValue(ARect.width()),
                     ScaleValue(ARect.height()));
  // False tells the caller that ARect was left as it was, also when rounding swallowed the change.
  if (scaled == ARect) return false;
  ARect = scaled;
  return true;
}

void Tqv_ScalerWork::ScaleWinControl(QWidget *AWinControl) {
  if (!AWinControl) return;
  const int percent = EffectivePercent();
  // The root's font is scaled even when inherited, because the children that inherit from it are
  // skipped by scaleFont.
  scaleFont(AWinControl, percent, true);
  scaleGeometry(AWinControl, percent);
  scaleChildren(AWinControl, percent);
}

bool Tqv_ScalerWork::ScaleFormIfNotScaled(QWidget *AForm) {
  Tqv_ScalerWork &main = MainScaler();
  if (!AForm || !main.Scaled()) return false;
  // The mark stops a second pass, which at 150 % would enlarge the form to 225 %.
  if (AForm->property("Scaled").toBool() && !main.IsVirtual()) return false;
  main.ScaleWinControl(AForm);
  AForm->setProperty("Scaled", true);
  return true;
}

Tqv_ScalerWork &MainScaler() {
  std::shared_ptr<Tqv_ScalerWork> main;
  {
    std::lock_guard lock(gLock);
    main = gMain;
  }
  if (main) return *main;
  auto made = NewScaler<Tqv_ScalerWork>(true); // outside the lock: Create asks for the DPI seam
  std::lock_guard lock(gLock);
  // Two threads may both get here with a new scaler; the first one stored wins and the other is
  // dropped. The returned reference does not keep the scaler alive across ResetMainScaler().
  if (!gMain) gMain = made;
  return *gMain;
}

void ResetMainScaler() {
  std::lock_guard lock(gLock);
  gMain.reset();
}

Tqv_Scaler::TScaleClasses &ScalerRegistry() {
  // Built on first use, so start-up code of other units can register whatever the initialisation
  // order.
  static Tqv_Scaler::TScaleClasses registry;
  return registry;
}

int ScreenDpi() {
  std::function<int()> dpi;
  {
    std::lock_guard lock(gLock);
    dpi = gDpi;
  }
  // Called on a copy and without the lock, so the function may itself use the scalers.
  if (dpi) return dpi();
  // Without a GUI application there is no screen to ask, and 96 is the answer.
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    if (QScreen *screen = QGuiApplication::primaryScreen()) return qRound(screen->logicalDotsPerInchY());
  return 96;
}

void SetScreenDpiFunction(std::function<int()> dpi) {
  std::lock_guard lock(gLock);
  gDpi = std::move(dpi);
}

std::shared_ptr<platform::KeyStore> ScalingKeyStore() {
  std::lock_guard lock(gLock);
  if (!gStore) gStore = std::make_shared<platform::KeyStore>(platform::Hive::User);
  return gStore;
}

void SetScalingKeyStore(std::shared_ptr<platform::KeyStore> store) {
  std::lock_guard lock(gLock);
  gStore = std::move(store);
}

} // namespace vesk::base
