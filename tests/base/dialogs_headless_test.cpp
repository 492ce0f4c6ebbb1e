// The dialog layer in a process without QApplication (the service): nothing is shown, no widget is
// made, the answer is 0 at once with answer kind 255, the text goes to the event log, the process
// lives on; a queued dialog delivers 0.
#include "base/MessageCntr.h"
#include "base/ui/qv_Dialogs.h"
#include "platform/Dispatcher.h"
#include "platform/EventLog.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <thread>

using namespace vesk::base;
using vesk::platform::CaptureEventLog;
using vesk::platform::EventType;

TEST(DialogsWithoutGui, AnswerZeroAtOnceRecordKind255AndLogTheText) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  auto log = std::make_shared<CaptureEventLog>();
  vesk::platform::ScopedEventLog scoped(log);
  THistorie::Instance().Clear();
  InstallDialogLayer();

  EXPECT_EQ(Tqv_Dialogs::MessageDlg("Twain-Fehler", "Kein Scanner gefunden.", mtError, {mbOK, mbCancel}, 0),
            0);
  ASSERT_EQ(THistorie::Instance().Count(), 1u);
  EXPECT_EQ(THistorie::Instance().Items().front().fAnswerTyp, atNotShown);
  EXPECT_EQ(THistorie::Instance().Items().front().fResult, 0);
  EXPECT_TRUE(log->Contains(EventType::Warning, "Kein Scanner gefunden."));

  // Through the hook, from a worker as well.
  TComponent owner(nullptr);
  TMessageList list(&owner);
  TMessageObject *mo = list.Add("Die Sicherung ist fehlgeschlagen.");
  int fromWorker = -1;
  std::thread([&] { fromWorker = mo->MessageDlg(mtError, {mbOK}, 0); }).join();
  EXPECT_EQ(fromWorker, 0);
  EXPECT_TRUE(log->Contains(EventType::Warning, "Die Sicherung ist fehlgeschlagen."));
  EXPECT_EQ(Tqv_Dialogs::ShowMessage("x"), 0);
  QString value = "alt";
  EXPECT_FALSE(Tqv_Dialogs::InputQuery("Titel", "Frage", value));
  EXPECT_EQ(value, "alt");

  int queued = -1;
  mo->MessageDlgQueued(mtError, {mbOK}, 0, mbOK, {}, {}, 0, [&](int r) { queued = r; });
  vesk::platform::TDispatcher::MainOrCurrent()->ProcessMessages();
  EXPECT_EQ(queued, 0);
  auto intf = Tqv_Dialogs::MessageDlgInterface("", "Beobachtet", mtInformation, {mbOK}, 0, 0, 0);
  vesk::platform::TDispatcher::MainOrCurrent()->ProcessMessages();
  EXPECT_EQ(intf->Result(), 0);
  EXPECT_EQ(intf->CloseDialog(mrOk), 0);

  UninstallDialogLayer();
  THistorie::Instance().Clear();
}
