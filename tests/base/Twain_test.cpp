// The scan settings in a key store of the test's own.
#include "base/MessageCntr.h"
#include "base/qv_Twain.Common.h"
#include "base/qv_Twain.h"
#include "platform/EventLog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vesk::base;
using vesk::platform::KeyStore;
using vesk::platform::KeyStoreOptions;

namespace {

// Runs the Twain settings against a key store in a temporary folder, so that no real user settings
// are touched. The store's writer is replaced by a lambda that counts the saves in `saves`, or
// throws while `refuse` is set; the tests read both what was saved and how often. Settings objects
// get the store through its shared pointer, so a second object on the same store sees what the
// first one saved. The lambda holds `this`, so a Store must stay where it was built and not be
// copied.
struct Store {
  vesk::test::TempDir dir{"vesk-twain"};
  int saves = 0;
  bool refuse = false;
  // Has to be declared after `dir`, because members are initialised in order and the options take
  // dir.path().
  std::shared_ptr<KeyStore> store = std::make_shared<KeyStore>(
      vesk::platform::Hive::User,
      KeyStoreOptions{dir.path(),
                      [this](const std::filesystem::path &file, const std::string &bytes, unsigned) {
                        // Thrown before the counter and the file are touched, so a refused save is
                        // neither counted nor written.
                        if (refuse) throw vesk::platform::EKeyStoreError("Zugriff verweigert");
                        ++saves;
                        vesk::test::writeFile(file, bytes);
                      }});
  // An empty optional means the value was never stored, which differs from a stored empty text.
  std::optional<std::string> value(const char *name) const {
    return store->ReadString(Tqv_TwainSetUpWork::RegistryKey(), name);
  }
};

const char *const valueNames[] = {"Version",    "ShowDialog", "QuestIterate",       "RemoveEmptyPages",
                                  "PanAndScan", "Rand",       "DetectSeperateSheet"};

} // namespace

TEST(TwainSettings, DefaultsWithoutAnyWrite) {
  Store s;
  Tqv_TwainSetUpWork settings(s.store);
  EXPECT_EQ(settings.Version(), TwainVersionNew);
  EXPECT_TRUE(settings.ShowDialog());
  EXPECT_TRUE(settings.QuestIterate());
  EXPECT_FALSE(settings.RemoveEmptyPages());
  EXPECT_FALSE(settings.PanAndScan());
  EXPECT_EQ(settings.Rand(), 20);
  EXPECT_TRUE(settings.DetectSeperateSheet());
  // A new object counts as modified although nothing was set, yet building it and reading it saves
  // nothing.
  EXPECT_TRUE(settings.Modified());
  EXPECT_EQ(s.saves, 0);
  EXPECT_EQ(Tqv_TwainSetUpWork::RegistryKey(), "Software\\Vesk Software\\Twain");
}

TEST(TwainSettings, AChangeWritesAllSevenInOneSave) {
  Store s;
  Tqv_TwainSetUpWork settings(s.store);
  // 20 is already the default, and setting a value to what it is does not save.
  settings.SetRand(20);
  EXPECT_EQ(s.saves, 0);
  settings.SetRand(35);
  EXPECT_EQ(s.saves, 1);
  // Changing Rand alone also stores the other six, with their defaults.
  for (const char *name : valueNames)
    EXPECT_TRUE(s.value(name).has_value()) << name;
  EXPECT_EQ(s.value("Rand"), "35");
  EXPECT_EQ(s.value("ShowDialog"), "1");
  EXPECT_EQ(s.value("PanAndScan"), "0");
  settings.SetVersion(TwainVersionOld);
  settings.SetPanAndScan(true);
  // One save per changing setter: Rand, Version and PanAndScan make three.
  EXPECT_EQ(s.saves, 3);

  Tqv_TwainSetUpWork again(s.store);
  EXPECT_EQ(again.Rand(), 35);
  EXPECT_EQ(again.Version(), TwainVersionOld);
  EXPECT_TRUE(again.PanAndScan());
}

TEST(TwainSettings, ReadingNumbersAndBooleans) {
  Store s;
  // The raw texts are stored before the settings object is built, so that it meets them as values
  // left by an earlier run.
  const std::string key = Tqv_TwainSetUpWork::RegistryKey();
  s.store->WriteString(key, "Rand", "abc"); // not a number: the default stays
  s.store->WriteString(key, "ShowDialog", "0");
  s.store->WriteString(key, "RemoveEmptyPages", "7"); // any non-zero number is true
  s.store->WriteString(key, "Version", "0");
  Tqv_TwainSetUpWork settings(s.store);
  EXPECT_EQ(settings.Rand(), 20);
  EXPECT_FALSE(settings.ShowDialog());
  EXPECT_TRUE(settings.RemoveEmptyPages());
  EXPECT_EQ(settings.Version(), TwainVersionOld);
}

TEST(TwainSettings, Streams) {
  Store s;
  Tqv_TwainSetUpWork settings(s.store);
  settings.SetVersion(TwainVersionOld);
  settings.SetQuestIterate(false);
  // A negative number has to survive the way through the stream.
  settings.SetRand(-4);
  vesk::platform::TMemoryStream stream;
  settings.SaveToStream(stream);
  EXPECT_EQ(stream.GetSize(), 15);
  // The length is given explicitly because the text contains zero bytes; without it the literal
  // would end after the first byte.
  EXPECT_EQ(stream.DataString().substr(0, 6), std::string("\x01\x00\x00\x00\x00\x00", 6));

  // A second, empty store, so the loaded values can only come from the stream.
  Store other;
  Tqv_TwainSetUpWork loaded(other.store);
  // Saving leaves the position at the end, where there would be nothing to read.
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.Version(), TwainVersionNew); // the stored generation is not used
  EXPECT_FALSE(loaded.QuestIterate());
  EXPECT_EQ(loaded.Rand(), -4);
  // Loading saves once for the whole set, not once per value.
  EXPECT_EQ(other.saves, 1);

  // Marker 0: nothing changes, the values are still saved.
  vesk::platform::TMemoryStream zero(std::string("\x00\x00", 2));
  Store third;
  Tqv_TwainSetUpWork unchanged(third.store);
  unchanged.LoadFromStream(zero);
  EXPECT_EQ(unchanged.Rand(), 20);
  EXPECT_EQ(third.saves, 1);
  EXPECT_EQ(third.value("Rand"), "20");
}

TEST(TwainSettings, ARefusingWriterIsReportedAndTheValueStays) {
  auto log = std::make_shared<vesk::platform::CaptureEventLog>();
  vesk::platform::ScopedEventLog scoped(log);
  Store s;
  Tqv_TwainSetUpWork settings(s.store);
  // Set after the settings are built, so that only the setter's save meets the refusal.
  s.refuse = true;
  // Modified starts as true, so it is cleared first; only then does true after the setter show
  // that the failed save left the change marked as open.
  settings.SetModified(false);
  EXPECT_NO_THROW(settings.SetShowDialog(false));
  // The setter swallows the writer's exception and keeps the new value in memory, while the store
  // still has none.
  EXPECT_FALSE(settings.ShowDialog());
  EXPECT_TRUE(settings.Modified());
  EXPECT_FALSE(s.value("ShowDialog").has_value());
  ASSERT_EQ(log->Entries().size(), 1u);
  EXPECT_EQ(log->Entries()[0].source, "Twain-Fehler");
  // Three parts joined by a single carriage return: the fixed sentence, the key, and the message
  // of the writer's exception.
  EXPECT_EQ(log->Entries()[0].text, "Unzureichende Rechte zum Schreiben der Registrierungsdatenbank.\r"
                                    "HKCU\\Software\\Vesk Software\rZugriff verweigert");
}

// With windows the same text is the error box "Twain-Fehler" with one OK button, and nothing is logged.
TEST(TwainSettings, ARefusingWriterShowsTheErrorBoxInAProgramWithWindows) {
  auto log = std::make_shared<vesk::platform::CaptureEventLog>();
  vesk::platform::ScopedEventLog scoped(log);
  std::vector<vesk::base::TMessageDlgRequest> shown;
  vesk::base::SetMessageDlgHook(
      {[&](const vesk::base::TMessageDlgRequest &r) {
         // Keeps a copy of the request and answers at once as if OK had been pressed, so no box
         // opens and the test does not wait.
         shown.push_back(r);
         return vesk::base::mrOk;
       },
       [](const vesk::base::TMessageDlgRequest &, vesk::base::TMessageDlgResultProc) {}});
  Store s;
  Tqv_TwainSetUpWork settings(s.store);
  s.refuse = true;
  settings.SetRand(7);
  // Removed before the checks: the hook refers to the local `shown`, and a failing ASSERT would
  // leave the test with the hook still installed.
  vesk::base::SetMessageDlgHook({});
  EXPECT_EQ(settings.Rand(), 7);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Instruction, "Twain-Fehler");
  EXPECT_EQ(shown[0].DlgType, vesk::base::mtError);
  EXPECT_EQ(shown[0].Buttons, vesk::base::TMsgDlgButtons({vesk::base::mbOK}));
  EXPECT_EQ(shown[0].Content, "Unzureichende Rechte zum Schreiben der Registrierungsdatenbank.\r"
                              "HKCU\\Software\\Vesk Software\rZugriff verweigert");
  EXPECT_TRUE(log->Entries().empty());
}
