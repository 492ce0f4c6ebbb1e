#pragma once
// UI scaling: sizes designed for 96 dots per inch turned into sizes for the screen in use, and an
// extra zoom percentage per family of controls, kept per user in the key store.
//
// MainScaler() follows the screen: its percentage is the screen's logical DPI (ScreenDpi) x 100 / 96
// and is never read from the key store. Qt 6 scales by the device pixel ratio and reports 96 DPI
// there, so on this platform the main scaler is 100 and nothing is scaled twice; a test injects
// another DPI with SetScreenDpiFunction. A family scaler derives from Tqv_ScalerWork, overrides
// RegistryIdent (its value name) and usually SetScalePercent (to re-layout its controls); its
// effective percentage is round(main/100 x own/100 x 100), halves to even.
//
// Key store: user hive (platform::Hive::User), key "Software\VESK Software\Scaling", one string
// value per family, named by RegistryIdent, holding the percentage as decimal text.
//
// Creation: a scaler is made with NewScaler<T>(AMainScaler), which runs the virtual Create after
// construction (so that the family's own RegistryIdent and DefaultScalePercent are the ones used).
// Scalers are shared: the families keep them in ScalerRegistry() and in their controls.
//
// Threads: the scalers' numbers may be read from any thread; ScaleWinControl and
// ScaleFormIfNotScaled touch widgets and belong to the GUI thread. MainScaler() is made once, under
// a lock. Raises: ERegistryException from SaveToRegistry; EScalerError (the texts below) from
// StoreScalePercent and SetVirtualScale on the wrong class.

#include "platform/KeyStore.h"

#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

class QMetaObject;
class QWidget;

namespace vesk::base {

class ERegistryException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A percentage set on a scaler of the wrong class.
class EScalerError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char *kScalingKey = "Software\\VESK Software\\Scaling";

class Tqv_Scaler;

// {C15DCDE9-C159-4BF6-9BB0-21D6CAA7A0C1}
class IVesk_ScalerInterface {
public:
  virtual ~IVesk_ScalerInterface() = default;
  virtual std::shared_ptr<Tqv_Scaler> GetScaler() = 0;
};

class Tqv_Scaler : public IVesk_ScalerInterface, public std::enable_shared_from_this<Tqv_Scaler> {
public:
  // Scalers per control class; writing ScaleValue passes a changed value to SetScalePercent of every
  // scaler in it.
  class TScaleClasses : public std::map<const QMetaObject *, std::shared_ptr<Tqv_Scaler>> {
  public:
    int ScaleValue() const { return fScaleValue; }
    void SetScaleValue(int value);

  private:
    int fScaleValue = 100;
  };

  Tqv_Scaler() = default;
  ~Tqv_Scaler() override = default;
  Tqv_Scaler(const Tqv_Scaler &) = delete;
  Tqv_Scaler &operator=(const Tqv_Scaler &) = delete;

  // Slot 0: percentage 100, not virtual.
  virtual void Create(bool AMainScaler);

  int ScalePercent() const { return __ScalePercent; }
  // Stores the value; families override it to re-layout their controls.
  virtual void SetScalePercent(int Value) { __ScalePercent = Value; }
  // ScaleValue(100): the effective percentage.
  int ScalePercentActual() { return ScaleValue(100); }
  virtual bool Scaled() = 0;
  bool IsVirtual() const { return fIsVirtual; }
  // Clamped to 66..150. Only the main scaler's class may set a virtual scale other than 100
  // (EScalerError otherwise); it applies only at 100 % (a 96-DPI screen).
  void SetVirtualScale(int Value);
  bool Modified() const { return fScalePercentOrigin != __ScalePercent; }

  virtual void LoadFromRegistry() = 0;
  virtual void SaveToRegistry() = 0;
  std::shared_ptr<Tqv_Scaler> GetScaler() override = 0;
  virtual int ScaleValue(int AValue) = 0;
  virtual int ScaleValuePartial(int AValue, double APartialScale) = 0;
  virtual int ScaleValueNative(int AValue) = 0;
  virtual int ScaleValueReverse(int AValue) = 0;
  virtual bool ScaleRect(QRect &ARect) = 0;
  virtual void ScaleWinControl(QWidget *AWinControl) = 0;
  virtual bool ScaleFormIfNotScaled(QWidget *AForm) = 0;

  // "110 %" (narrow no-break space before %), with AInclActual and a different effective
  // percentage followed by " (Effektiv 138 %)".
  std::string AsText(bool AInclActual);
  // Whether the screen's DPI differs from 96.
  static bool IsNativeScaled();

protected:
  bool fIsVirtual = false;
  int fScalePercentOrigin = 100;
  int __ScalePercent = 100;
};

class Tqv_ScalerWork : public Tqv_Scaler {
public:
  // With AMainScaler the percentage follows the screen; otherwise DefaultScalePercent, then
  // LoadFromRegistry. Either way ends with the origin = the percentage.
  void Create(bool AMainScaler) override;
  bool Scaled() override;

  // A value below 2 (missing, not a number, 0, 1) writes the current percentage instead (errors of
  // that write ignored); otherwise StoreScalePercent with it.
  void LoadFromRegistry() override;
  // Raises ERegistryException "<error>\r\r in Registrierung Software\VESK Software\Scaling\".
  void SaveToRegistry() override;
  std::shared_ptr<Tqv_Scaler> GetScaler() override;
  int ScaleValue(int AValue) override;
  int ScaleValuePartial(int AValue, double APartialScale) override;
  int ScaleValueNative(int AValue) override;
  int ScaleValueReverse(int AValue) override;
  bool ScaleRect(QRect &ARect) override;
  // Scales (MulDiv by the effective percentage) the widget's geometry (only the size of a window)
  // and its font, then of each child widget its font and, unless a layout places it, its geometry.
  void ScaleWinControl(QWidget *AWinControl) override;
  // With the main scaler: false when it is not scaled, or when the form's "Scaled" property is set
  // and the scale is not virtual; otherwise scales the form, sets "Scaled" and gives true.
  bool ScaleFormIfNotScaled(QWidget *AForm) override;

  // Stores the value without SetScalePercent; EScalerError "ScalePercent darf nur in
  // Ableitungen gesetzt werden" on a plain Tqv_ScalerWork.
  virtual void StoreScalePercent(int Value);
  virtual std::string RegistryIdent() { return "{17DFC259-3EAB-48FB-9556-50F656EFDD8D}"; }
  virtual int DefaultScalePercent() { return 100; }

  bool IsMainScaler() const { return fIsMain; }

private:
  int EffectivePercent();
  bool fIsMain = false;
};

// Makes a scaler of class T and runs its Create.
template <class T = Tqv_ScalerWork> std::shared_ptr<T> NewScaler(bool AMainScaler = false) {
  auto scaler = std::make_shared<T>();
  scaler->Create(AMainScaler);
  return scaler;
}

// The process-wide main scaler, made on first use.
Tqv_ScalerWork &MainScaler();
// Drops the main scaler; the next MainScaler() makes a new one (tests, after a DPI change).
void ResetMainScaler();

// The process-wide scalers per control class (the families enter theirs at their unit start).
Tqv_Scaler::TScaleClasses &ScalerRegistry();

// The screen's vertical logical DPI: the primary screen's when a QGuiApplication exists, else 96;
// a function set with SetScreenDpiFunction replaces it (null restores the default).
int ScreenDpi();
void SetScreenDpiFunction(std::function<int()> dpi);

// The key store of the percentages: the user hive unless a test sets another (null restores it).
std::shared_ptr<platform::KeyStore> ScalingKeyStore();
void SetScalingKeyStore(std::shared_ptr<platform::KeyStore> store);

} // namespace vesk::base
