// UI scaling: the main scaler from an injected DPI, family scalers and their key-store values, and
// the scaling of widgets.
#include "base/ui/qv_Scale.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vesk::base;
using vesk::platform::KeyStore;
using vesk::platform::KeyStoreOptions;

namespace {

// A family scaler as the controls derive them: its own value name, a re-layout counter.
class LabelScaler : public Tqv_ScalerWork {
public:
  // The tests below write and read this same literal under kScalingKey. If it changes here alone,
  // the scaler looks at another value than the one the tests prepare.
  std::string RegistryIdent() override { return "{C0FFEE00-1111-2222-3333-444455556666}"; }
  // The base call comes first, so the percentage has been handed on before the counter moves. The
  // counter lets a test tell an explicit change from a value that was merely loaded.
  void SetScalePercent(int Value) override {
    Tqv_ScalerWork::SetScalePercent(Value);
    ++relayouts;
  }
  int relayouts = 0;
};

// Member order matters: store is built from tmp.path(), so tmp has to be declared, and thereby
// constructed, before it.
struct Scaling : ::testing::Test {
  vesk::test::TempDir tmp{"vesk-scaling"};
  std::shared_ptr<KeyStore> store =
      std::make_shared<KeyStore>(vesk::platform::Hive::User, KeyStoreOptions{tmp.path(), {}});
  int dpi = 96;
  // Both hooks are set before ResetMainScaler, so the main scaler that a test then asks for is
  // built from this fixture's store and DPI and not from an earlier test's.
  Scaling() {
    SetScalingKeyStore(store);
    // The lambda reads the member at each call instead of a copied number. A test can therefore
    // still set dpi = 120 after construction, as long as it does so before its first MainScaler()
    // call.
    SetScreenDpiFunction([this] { return dpi; });
    ResetMainScaler();
  }
  // The hooks are global and the DPI lambda holds this fixture's address, so they must go before
  // the object does. The reset drops a main scaler that was built from them.
  ~Scaling() override {
    SetScalingKeyStore(nullptr);
    SetScreenDpiFunction(nullptr);
    ResetMainScaler();
  }
  // Gives an empty optional when the value is missing, which the tests tell apart from stored
  // text.
  std::optional<std::string> stored(const std::string &name) { return store->ReadString(kScalingKey, name); }
};

} // namespace

TEST_F(Scaling, AtTheScreensOwn96DpiNothingIsScaled) {
  // Takes the fixture's injected function away again, so that this test sees the DPI that Qt
  // itself reports.
  SetScreenDpiFunction(nullptr);
  EXPECT_EQ(ScreenDpi(), 96) << "Qt 6 reports 96 and scales by the device pixel ratio";
  EXPECT_FALSE(Tqv_Scaler::IsNativeScaled());
  Tqv_ScalerWork &main = MainScaler();
  EXPECT_EQ(main.ScalePercent(), 100);
  EXPECT_FALSE(main.Scaled());
  for (int v : {-7, 0, 1, 16, 1000})
    EXPECT_EQ(main.ScaleValue(v), v);
  QRect r(3, 4, 50, 60);
  // The return value says whether the rectangle was scaled. At 100 percent it is false and r keeps
  // its numbers.
  EXPECT_FALSE(main.ScaleRect(r));
  EXPECT_EQ(r, QRect(3, 4, 50, 60));
  EXPECT_EQ(main.GetScaler().get(), &main);
  EXPECT_FALSE(stored("{17DFC259-3EAB-48FB-9556-50F656EFDD8D}")) << "the main scaler never touches the store";
}

TEST_F(Scaling, InjectedDpiAndAFamilyOnTop) {
  dpi = 120;
  Tqv_ScalerWork &main = MainScaler();
  // 120 / 96 = 1.25, hence 125 percent.
  EXPECT_EQ(main.ScalePercent(), 125);
  EXPECT_TRUE(Tqv_Scaler::IsNativeScaled());
  EXPECT_EQ(main.ScaleValue(16), 20);
  EXPECT_EQ(main.ScaleValueReverse(20), 16);
  // The second argument weights the part above 100 percent: 100 + 25 * 0.5 = 112.5, rounded to the
  // even 112, and 16 * 112 / 100 = 17.92 gives 18. With the weight clamped to 2 it is 100 + 25 * 2
  // = 150, and 16 becomes 24.
  EXPECT_EQ(main.ScaleValuePartial(16, 0.5), 18) << "factor round(112.5) = 112";
  EXPECT_EQ(main.ScaleValuePartial(16, -1), 16) << "clamped to 0";
  EXPECT_EQ(main.ScaleValuePartial(16, 5), 24) << "clamped to 2";
  QRect r(10, 20, 30, 41);
  EXPECT_TRUE(main.ScaleRect(r));
  // Each number is scaled by itself: 10 gives 12.5 and so 13, 20 gives 25, 30 gives 37.5 and so
  // 38, 41 gives 51.25 and so 51.
  EXPECT_EQ(r, QRect(13, 25, 38, 51)) << "MulDiv rounds halves away from zero";

  // Has to be written before NewScaler, because the family scaler takes its stored percentage
  // while it is being created.
  store->WriteString(kScalingKey, "{C0FFEE00-1111-2222-3333-444455556666}", "110");
  auto label = NewScaler<LabelScaler>();
  EXPECT_EQ(label->ScalePercent(), 110);
  EXPECT_FALSE(label->Modified());
  // The family's 110 percent lies on top of the screen's 125: 110 * 125 / 100 = 137.5, rounded to
  // 138. ScaleValue uses both, so 16 becomes 22. ScaleValueNative uses the family's share alone,
  // 16 * 1.10 = 17.6, which gives 18.
  EXPECT_EQ(label->ScalePercentActual(), 138);
  EXPECT_EQ(label->ScaleValue(16), 22);
  EXPECT_EQ(label->ScaleValueNative(16), 18);
  EXPECT_EQ(label->AsText(false), "110\u202F%");
  EXPECT_EQ(label->AsText(true), "110\u202F% (Effektiv 138\u202F%)");
  EXPECT_EQ(main.AsText(true), "125\u202F%");
  label->SetScalePercent(120);
  EXPECT_TRUE(label->Modified());
}

TEST_F(Scaling, FamilyValuesInTheKeyStore) {
  const std::string name = "{C0FFEE00-1111-2222-3333-444455556666}";
  // Missing, or a value below 2 (or no number): the default is written back.
  for (std::optional<std::string> before :
       {std::optional<std::string>{}, std::optional<std::string>{"1"}, std::optional<std::string>{"0"},
        std::optional<std::string>{"abc"}}) {
    // Each pass leaves "100" in the store, so the missing case deletes the value itself and does
    // not depend on its place in the list.
    if (before)
      store->WriteString(kScalingKey, name, *before);
    else
      store->DeleteValue(kScalingKey, name);
    auto scaler = NewScaler<LabelScaler>();
    EXPECT_EQ(scaler->ScalePercent(), 100) << before.value_or("missing");
    EXPECT_EQ(stored(name), "100") << before.value_or("missing");
    EXPECT_EQ(scaler->relayouts, 0) << "loading stores without SetScalePercent";
  }
  store->WriteString(kScalingKey, name, "130");
  auto scaler = NewScaler<LabelScaler>();
  EXPECT_EQ(scaler->ScalePercent(), 130);
  EXPECT_FALSE(scaler->Modified());
  scaler->SetScalePercent(140);
  scaler->SaveToRegistry();
  EXPECT_EQ(stored(name), "140");

  // The plain class may not take a stored percentage; a family may.
  Tqv_ScalerWork plain;
  EXPECT_THROW(plain.StoreScalePercent(130), EScalerError);
  scaler->StoreScalePercent(90);
  EXPECT_EQ(scaler->ScalePercent(), 90);
}

TEST_F(Scaling, ARefusingStoreRaisesWithTheKeyAndTheLoadIgnoresIt) {
  auto refusing = std::make_shared<KeyStore>(
      vesk::platform::Hive::User,
      KeyStoreOptions{tmp.path() / "refusing", [](const auto &, const auto &, unsigned) {
                        throw std::runtime_error("Zugriff verweigert");
                      }});
  // Must precede NewScaler, so that the write of the default during loading already meets the
  // refusing store.
  SetScalingKeyStore(refusing);
  auto scaler = NewScaler<LabelScaler>(); // the default write fails silently
  EXPECT_EQ(scaler->ScalePercent(), 100);
  // Caught by hand instead of with EXPECT_THROW because the message is examined too. Saving passes
  // the store's error on, whereas the load above swallowed it.
  try {
    scaler->SaveToRegistry();
    FAIL() << "no exception";
  } catch (const ERegistryException &e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("Zugriff verweigert"), std::string::npos) << text;
    // Compares everything from the first "\r\r" to the end, so the key has to close the message,
    // trailing backslash included.
    EXPECT_EQ(text.substr(text.find("\r\r")), "\r\r in Registrierung Software\\VESK Software\\Scaling\\");
  }
}

TEST_F(Scaling, VirtualScaleOnlyOnTheMainClassAndOnlyAt100) {
  Tqv_ScalerWork &main = MainScaler();
  auto family = NewScaler<LabelScaler>();
  EXPECT_THROW(family->SetVirtualScale(125), EScalerError);
  EXPECT_NO_THROW(family->SetVirtualScale(100)) << "100 is no virtual scale";
  main.SetVirtualScale(500);
  EXPECT_TRUE(main.IsVirtual());
  EXPECT_EQ(main.ScalePercent(), 150) << "clamped to 66..150";

  // The new DPI takes effect only through a new main scaler, so the scaler is reset and fetched
  // again instead of using the reference from above.
  ResetMainScaler();
  dpi = 120;
  Tqv_ScalerWork &scaled = MainScaler();
  scaled.SetVirtualScale(110);
  EXPECT_FALSE(scaled.IsVirtual()) << "a scaled screen takes no virtual scale";
  EXPECT_EQ(scaled.ScalePercent(), 125);
}

TEST_F(Scaling, ScaleRegistryPassesItsValueToItsScalers) {
  auto a = NewScaler<LabelScaler>(), b = NewScaler<LabelScaler>();
  // Maps a widget class, by its meta object, to the scaler responsible for it. SetScaleValue hands
  // its value on to the scalers in the map, and the first call with 100 shows that an unchanged
  // value triggers no re-layout.
  Tqv_Scaler::TScaleClasses classes;
  classes[&QLabel::staticMetaObject] = a;
  classes[&QPushButton::staticMetaObject] = b;
  classes.SetScaleValue(100);
  EXPECT_EQ(a->relayouts, 0) << "unchanged value";
  classes.SetScaleValue(120);
  EXPECT_EQ(a->ScalePercent(), 120);
  EXPECT_EQ(b->ScalePercent(), 120);
  EXPECT_EQ(a->relayouts, 1);
  EXPECT_EQ(&ScalerRegistry(), &ScalerRegistry());
}

TEST_F(Scaling, WidgetsAndFormsScaleOnce) {
  dpi = 120;
  QWidget form;
  form.setWindowTitle("Skalierung");
  QFont formFont("DejaVu Sans");
  formFont.setPointSize(8);
  form.setFont(formFont);
  form.resize(200, 120);
  auto *free = new QLabel("frei platziert", &form); // no layout places it
  free->setGeometry(10, 10, 100, 16);
  auto *panel = new QWidget(&form);
  panel->setGeometry(10, 40, 160, 60);
  auto *layout = new QVBoxLayout(panel);
  auto *placed = new QPushButton("im Layout", panel);
  // An explicitly set size is no longer inherited from the form, so this button has to be scaled
  // on its own: 12 * 1.25 = 15. A second pass would show as about 19.
  QFont big = placed->font();
  big.setPointSize(12);
  placed->setFont(big);
  layout->addWidget(placed);
  // Showing the form lets the layout place the button, so placedBefore holds a real position to
  // compare with.
  form.show();
  const QRect placedBefore = placed->geometry();

  EXPECT_FALSE(MainScaler().ScaleFormIfNotScaled(nullptr));
  ASSERT_TRUE(MainScaler().ScaleFormIfNotScaled(&form));
  EXPECT_EQ(form.size(), QSize(250, 150));
  // Position and size are scaled alike, with halves rounded up: 10 gives 12.5 and so 13, 100 gives
  // 125, 16 gives 20.
  EXPECT_EQ(free->geometry(), QRect(13, 13, 125, 20));
  EXPECT_EQ(panel->geometry(), QRect(13, 50, 200, 75));
  EXPECT_EQ(form.font().pointSize(), 10);
  EXPECT_EQ(free->font().pointSize(), 10) << "inherits the form's scaled font";
  EXPECT_EQ(placed->font().pointSize(), 15) << "its own font scaled once";
  // The layout does its work on a posted event. Without this call the button would still be
  // compared at its old place.
  QCoreApplication::processEvents();
  EXPECT_NE(placed->geometry(), placedBefore) << "the layout places it anew";
  vesk::test::saveScreenshot(&form, "foundations", "scaled-form-125");

  EXPECT_FALSE(MainScaler().ScaleFormIfNotScaled(&form)) << "scaled already";
  EXPECT_EQ(form.size(), QSize(250, 150));

  ResetMainScaler();
  dpi = 96;
  QWidget other;
  other.resize(100, 100);
  EXPECT_FALSE(MainScaler().ScaleFormIfNotScaled(&other)) << "not scaled at 96 DPI";
  MainScaler().SetVirtualScale(150);
  EXPECT_TRUE(MainScaler().ScaleFormIfNotScaled(&other));
  EXPECT_TRUE(MainScaler().ScaleFormIfNotScaled(&other)) << "a virtual scale scales again";
  // Two passes at 150 percent: 100 becomes 150, then 225.
  EXPECT_EQ(other.size(), QSize(225, 225));
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
