// The headless side of the dialog layer: the button table, the default button, the hook and the
// answer of a process without windows, long-line breaking, the history, remembered answers, the
// time-out texts and the text helpers.
#include "base/MessageCntr.h"
#include "base/qv_DialogsCore.h"
#include "base/qv_StrUtils.h"
#include "platform/Dispatcher.h"
#include "platform/EventLog.h"
#include "platform/KeyStore.h"
#include "platform/TextEncoding.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vesk::base;
using vesk::platform::CaptureEventLog;
using vesk::platform::EventType;
using vesk::platform::ScopedEventLog;

namespace {

// Records the requests that reach the hook and answers each with `answer`.
struct RecordingHook {
  // Holds copies, so the requests can be examined after the dialog call has returned.
  std::vector<TMessageDlgRequest> shown;
  int answer = mrOk;
  RecordingHook() {
    // Both functions capture this, so the object must stay in place while the hook is installed; a
    // copy or move would leave them pointing at the old one.
    SetMessageDlgHook({[this](const TMessageDlgRequest &r) {
                         shown.push_back(r);
                         return answer;
                       },
                       [this](const TMessageDlgRequest &r, TMessageDlgResultProc done) {
                         shown.push_back(r);
                         // The callback may be empty. It is called at once, within the queued call
                         // itself, so tests with this hook need not run the dispatcher.
                         if (done) done(answer);
                       }});
  }
  // The hook is process-wide. Left installed, it would point to a dead object and break the test
  // that expects no hook.
  ~RecordingHook() { SetMessageDlgHook({}); }
};

} // namespace

TEST(DialogButtons, TableHasCaptionsAndResultsInShowingOrder) {
  struct Row {
    TMsgDlgBtn button;
    const char *caption;
    int result;
  };
  // Rows are compared by position, so their order counts as much as their values; it does not
  // follow the results, as 6 stands before 1.
  const Row rows[] = {{mbYes, "&Yes", 6},
                      {mbNo, "&No", 7},
                      {mbOK, "OK", 1},
                      {mbCancel, "Cancel", 2},
                      {mbAbort, "&Abort", 3},
                      {mbRetry, "&Retry", 4},
                      {mbIgnore, "&Ignore", 5},
                      {mbAll, "&All", 12},
                      {mbNoToAll, "N&o to All", 13},
                      {mbYesToAll, "Yes to &All", 14},
                      {mbHelp, "&Help", -1},
                      {mbClose, "&Close", 8}};
  // Stops the test on a mismatch, since the loop would otherwise index past the end of a shorter
  // table.
  ASSERT_EQ(MsgDlgButtonTable().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].caption);
    EXPECT_EQ(MsgDlgButtonTable()[i].Button, rows[i].button);
    EXPECT_STREQ(MsgDlgButtonTable()[i].Caption, rows[i].caption);
    EXPECT_EQ(MsgDlgButtonTable()[i].ModalResult, rows[i].result);
  }
}

TEST(DialogButtons, DefaultButtonPrefersOkThenYesThenLowest) {
  struct Case {
    TMsgDlgButtons set;
    TMsgDlgBtn expected;
  };
  // OK wins over Yes, and Yes over No, wherever they stand in the list. Without both the lowest
  // button counts, so Cancel comes before Retry. An empty set still gives mbAbort, so the result
  // need not be a member of the set.
  const Case cases[] = {{{mbYes, mbNo, mbOK}, mbOK},
                        {{mbNo, mbYes}, mbYes},
                        {{mbRetry, mbCancel}, mbCancel},
                        {{}, mbAbort},
                        {{mbClose, mbIgnore}, mbIgnore}};
  for (const Case &c : cases)
    EXPECT_EQ(CalcDefaultButton(c.set), c.expected) << c.set.Bits();
}

TEST(DialogHook, WithoutWindowsAnswersZeroAndLogsTheText) {
  auto log = std::make_shared<CaptureEventLog>();
  ScopedEventLog scoped(log);
  // An installed hook would answer in place of the fallback that this test examines.
  ASSERT_FALSE(MessageDlgHookInstalled());
  TComponent owner(nullptr);
  TMessageList list(&owner);
  TMessageObject *mo = list.Add("Der Scanner antwortet nicht.");
  mo->SetTitle("Twain-Fehler");
  EXPECT_EQ(mo->MessageDlg(mtError, {mbOK}, 0), 0);
  EXPECT_TRUE(log->Contains(EventType::Warning, "Twain-Fehler"));
  EXPECT_TRUE(log->Contains(EventType::Warning, "Der Scanner antwortet nicht."));

  // A queued dialog delivers 0 through the dispatcher of the caller.
  int delivered = -1;
  mo->MessageDlgQueued(mtError, {mbOK}, 0, mbOK, {}, {}, 0, [&](int r) { delivered = r; });
  // Still the start value: the call only queues, and the callback runs when the dispatcher
  // processes its messages. Starting with -1 keeps "not called" apart from the answer 0.
  EXPECT_EQ(delivered, -1);
  vesk::platform::TDispatcher::MainOrCurrent()->ProcessMessages();
  EXPECT_EQ(delivered, 0);
}

TEST(DialogHook, MessageObjectFormsFillTheRequest) {
  RecordingHook hook;
  TComponent owner(nullptr);
  TMessageList list(&owner);
  TMessageObject *mo = list.Add("Datei %s fehlt");
  mo->SetTitle("Achtung");
  // The hook answers mrOk although only Yes and No are offered, which shows that the answer is
  // passed through unchanged.
  EXPECT_EQ(mo->MessageDlgFmt({"a.txt"}, mtWarning, {mbYes, mbNo}, 7,
                              " {6a184079-ea55-4047-8912-4f08ee0801f4} ", {mbYes}, 2500),
            mrOk);
  mo->ShowMessage();
  mo->TaskMessageDlgPos(mtError, {mbRetry, mbCancel}, 0, 10, 20, mbRetry);
  // The checks below index three records, so the test must stop here if one is missing.
  ASSERT_EQ(hook.shown.size(), 3u);
  EXPECT_EQ(hook.shown[0].Instruction, "Achtung");
  EXPECT_EQ(hook.shown[0].Content, "Datei a.txt fehlt");
  EXPECT_EQ(hook.shown[0].Buttons, (TMsgDlgButtons{mbYes, mbNo}));
  EXPECT_FALSE(hook.shown[0].DefaultButton.has_value()); // the layer computes it
  EXPECT_EQ(hook.shown[0].SaveAnswerButtons, TMsgDlgButtons{mbYes});
  EXPECT_EQ(hook.shown[0].TimeOut, 2500);
  EXPECT_EQ(hook.shown[1].Instruction, "&"); // no heading
  EXPECT_EQ(hook.shown[1].DlgType, mtCustom);
  EXPECT_EQ(hook.shown[1].Buttons, TMsgDlgButtons{mbOK});
  EXPECT_EQ(hook.shown[2].DefaultButton, mbRetry);
  EXPECT_EQ(hook.shown[2].X, 10);
}

TEST(DialogHook, FmtMismatchRaisesBeforeAnyDialog) {
  RecordingHook hook;
  TComponent owner(nullptr);
  TMessageList list(&owner);
  TMessageObject *mo = list.Add("Zeile %d von %s");
  // The single text argument does not fit %d, and the next call has no arguments at all. The
  // queued form also raises in the caller, not later in the dispatcher.
  EXPECT_ANY_THROW(mo->MessageDlgFmt({"x"}, mtError, {mbOK}, 0));
  EXPECT_ANY_THROW(mo->MessageDlgQueuedFmt({}, mtError, {mbOK}, 0, mbOK, {}, {}, 0, nullptr));
  EXPECT_TRUE(hook.shown.empty());
}

TEST(BreakLongLines, BreaksRunsAfter4098UnitsOnlyInLongTexts) {
  const std::string long5000(5000, 'x');
  const std::string broken = BreakLongLines(long5000, u'\r');
  ASSERT_EQ(broken.size(), 5001u);
  // The break stands after 4098 units, at index 4098, and the remaining 902 follow it; one
  // character is added and none is lost.
  EXPECT_EQ(broken.find('\r'), 4098u);
  EXPECT_EQ(std::count(broken.begin(), broken.end(), '\r'), 1);

  const std::string long4096(4096, 'x');
  EXPECT_EQ(BreakLongLines(long4096, u'\r'), long4096);

  // Separators restart the count; units are UTF-16 ("ä" is one unit, two bytes).
  std::string mixed = std::string(4000, 'a') + " " + std::string(4097, 'b');
  // The whole text has 8098 units, but the space splits it into runs of 4000 and 4097, both below
  // the limit.
  EXPECT_EQ(BreakLongLines(mixed, u'\r'), mixed);
  std::string umlauts;
  for (int i = 0; i < 4099; ++i)
    umlauts += "ä";
  const std::u16string out = vesk::platform::Utf8ToUtf16(BreakLongLines(umlauts, u'|'));
  // Searched in UTF-16, because the same break in the UTF-8 text lies at byte 2 * 4098 = 8196.
  EXPECT_EQ(out.find(u'|'), 4098u);
}

TEST(DialogHistorie, KeepsAtMost1001EntriesWhileNoViewListens) {
  THistorie &h = THistorie::Instance();
  // The history is one object for the process, so entries of earlier tests would spoil the counts.
  h.Clear();
  for (int i = 0; i < 1001; ++i)
    AddToHistoryStack("", std::to_string(i), mtCustom, {mbOK}, mbOK, "", atDialog, 1);
  AddToHistoryStack("", "newest", mtCustom, {mbOK}, mbOK, "", atDialog, 1);
  // The loop stored "0" to "1000", which is 1001 entries; the next one pushes out the oldest. New
  // entries go to the front.
  EXPECT_EQ(h.Count(), 1001u);
  EXPECT_EQ(h.Items().front().fContent, "newest");
  EXPECT_EQ(h.Items().back().fContent, "1"); // "0" was dropped

  int heard = 0;
  const int view = h.AddView([&] { ++heard; });
  AddToHistoryStack("", "kept", mtCustom, {mbOK}, mbOK, "", atDialog, 1);
  // With a view registered the limit is not applied, so the count passes 1001.
  EXPECT_EQ(h.Count(), 1002u);
  EXPECT_EQ(heard, 1);
  // The view captures a local variable by reference and must be gone before the test returns.
  h.RemoveView(view);
  h.Clear();
}

TEST(DialogHistorie, ListingNamesKindsResultsAndSeparates) {
  THistorieItem item =
      THistorieItem::MessageDlg("Kopf", "eins\r\nzwei", mtCustom, {mbOK}, mbOK, "", atTimeOut, 9);
  const std::vector<std::string> lines = HistorieLines({item});
  // One header, one title, two content lines, one result and one separator make six; the line
  // break of two characters splits the content only once.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].ends_with(" MessageDlg TimeOut Dialog")) << lines[0];
  // The time is that of the run, so only the length of the stamp is checked: 19 characters plus
  // the 26 of the ending.
  EXPECT_EQ(lines[0].size(),
            std::string("yyyy-mm-dd hh:nn:ss").size() + std::string(" MessageDlg TimeOut Dialog").size());
  EXPECT_EQ(lines[1], "Kopf");
  EXPECT_EQ(lines[2], "  eins");
  EXPECT_EQ(lines[3], "  zwei");
  // A result without a known name is shown with its number.
  EXPECT_EQ(lines[4], "Unbekannt 9");
  // Converted first because this dash takes three bytes in UTF-8 but one unit in UTF-16.
  EXPECT_EQ(vesk::platform::Utf8ToUtf16(lines[5]), std::u16string(73, u'\u2014'));
  EXPECT_EQ(ModalResultName(mrYesToAll), "mrYesToAll");
  EXPECT_EQ(ModalResultName(mrOk), "mrOK");
}

TEST(DialogGuid, OnlyTheBracedFormCounts) {
  // Surrounding blanks are removed and the letters come back in upper case, so different spellings
  // give one key.
  EXPECT_EQ(CheckGuid(" {6a184079-ea55-4047-8912-4f08ee0801f4} "), "{6A184079-EA55-4047-8912-4F08EE0801F4}");
  EXPECT_EQ(CheckGuid("6a184079-ea55-4047-8912-4f08ee0801f4"), "");
  EXPECT_EQ(CheckGuid("kein guid"), "");
  EXPECT_EQ(ParseGuid(""), "");
  // ParseGuid accepts an empty text but raises on a malformed one, where CheckGuid just answers
  // with an empty string.
  EXPECT_THROW(ParseGuid("{xyz}"), EConvertError);
}

// Gives each test its own store in a temporary directory. The directory is declared before the
// store because the store is built from its path. The destructor removes the process-wide factory,
// so later tests do not reach a store whose directory is gone.
struct AutoAnswers : ::testing::Test {
  vesk::test::TempDir tmp{"vesk-autoanswers"};
  std::shared_ptr<vesk::platform::KeyStore> store = std::make_shared<vesk::platform::KeyStore>(
      vesk::platform::Hive::User, vesk::platform::KeyStoreOptions{tmp.path(), {}});
  const std::string guid = "{11111111-2222-3333-4444-555555555555}";
  AutoAnswers() { SetAutoAnswersRegistryCreate(MakeAutoAnswersRegistryCreate(store)); }
  ~AutoAnswers() override { SetAutoAnswersRegistryCreate(nullptr); }
};

TEST_F(AutoAnswers, StoredAnswerCountsOnlyForAButtonOfTheDialog) {
  RecordingHook hook;
  AutoAnswersAdd(guid, mrNo);
  EXPECT_EQ(AutoAnswerFor(guid, {mbYes, mbNo}), mrNo);
  // The stored No is not among OK and Cancel, so the dialog would have to ask; the entry itself
  // stays.
  EXPECT_EQ(AutoAnswerFor(guid, {mbOK, mbCancel}), std::nullopt);
  EXPECT_EQ(AutoAnswerFor("", {mbYes, mbNo}), std::nullopt);
  AutoAnswersRemove(guid);
  EXPECT_EQ(AutoAnswerFor(guid, {mbYes, mbNo}), std::nullopt);
}

TEST_F(AutoAnswers, FirstStoredAnswerQueuesTheHintOnce) {
  RecordingHook hook;
  AutoAnswersAdd(guid, mrYes);
  AutoAnswersAdd("{21111111-2222-3333-4444-555555555555}", mrNo);
  // Two answers were stored, but only the first brought up the hint.
  ASSERT_EQ(hook.shown.size(), 1u);
  EXPECT_EQ(hook.shown[0].Instruction, "Hinweis");
  EXPECT_EQ(hook.shown[0].Buttons, TMsgDlgButtons{mbOK});
  EXPECT_EQ(store->ValueNames(kAutoAnswersKey).size(), 2u);
  AutoAnswersReset();
  EXPECT_TRUE(store->ValueNames(kAutoAnswersKey).empty());
  SetAutoAnswersRegistryCreate(nullptr);
  // Without a factory there is no store to clear, and the reset must pass quietly.
  EXPECT_NO_THROW(AutoAnswersReset());
}

TEST(DialogTimeOut, BarAndCountdownFollowTheElapsedTime) {
  EXPECT_FALSE(TMessageDlgTimeOut::ShowsProgressBar(500));
  EXPECT_TRUE(TMessageDlgTimeOut::ShowsProgressBar(3000));
  EXPECT_EQ(TMessageDlgTimeOut::Content(" Text ", 500, 0, "OK"), "Text");
  // The text is trimmed, 3000 ms become 3 seconds and the caption loses its "&". The time-out of
  // 500 above is too short for a bar and adds no countdown line.
  EXPECT_EQ(TMessageDlgTimeOut::Content(" Text ", 3000, 0, "&Yes"),
            "Text\r\rDiese Meldung wird in 3 Sekunden automatisch mit \"Yes\" beantwortet.");
  EXPECT_EQ(TMessageDlgTimeOut::Content("T", 3600000, 0, "OK"),
            "T\r\rDiese Meldung wird in 3.600 Sekunden automatisch mit \"OK\" beantwortet.");
  // The bar shows the time left: 1500 of 3000 gives 50. Values outside the span are clamped, so
  // 4000 gives 0 and -5 gives 100.
  const std::pair<int64_t, int> positions[] = {{0, 100}, {1500, 50}, {3000, 0}, {4000, 0}, {-5, 100}};
  for (auto [elapsed, pos] : positions)
    EXPECT_EQ(TMessageDlgTimeOut::ProgressPosition(elapsed, 3000), pos);
  // A total of 0 gives 0 and must not lead to a division by zero.
  EXPECT_EQ(TMessageDlgTimeOut::ProgressPosition(10, 0), 0);
  // The limit itself does not count as expired; one millisecond more does.
  EXPECT_FALSE(TMessageDlgTimeOut::Expired(500, 500));
  EXPECT_TRUE(TMessageDlgTimeOut::Expired(501, 500));
}

TEST(DialogTexts, ExceptionLeerCleanUp) {
  struct Case {
    const char *in, *out;
  };
  // Only the lines after the marker are kept, up to a line starting with "At" in either case, and
  // they are joined with a single \r. A marker with nothing after it is returned itself, trimmed;
  // a text without a marker keeps even its blanks.
  const Case cases[] = {
      {"exception 17\nEXCEPT_LEER\nDie Rechnung ist gebucht.\nAt procedure 'P_BUCHEN' line: 4",
       "Die Rechnung ist gebucht."},
      {"  EXCEPT_LEER  ", "EXCEPT_LEER"},
      {"  ohne Marke  ", "  ohne Marke  "},
      {"x\r\nEXCEPT_LEER\r\neins\r\nzwei\r\nAT line 3\r\ndrei", "eins\rzwei"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ExceptionLeerCleanUp(c.in), c.out) << c.in;
  EXPECT_THROW(RaiseMessageDlgException("a\nEXCEPT_LEER\nb"), EDialogMessageException);
}

TEST(DialogTexts, OverwriteQuestionOnlyForAnExistingFileAndNamesTheBareFile) {
  RecordingHook hook;
  vesk::test::TempDir tmp{"vesk-overwrite"};
  // A missing file answers true without asking, so the caller may write at once.
  EXPECT_TRUE(FileOverWriteQuestionWhenExists((tmp.path() / "fehlt.txt").string()));
  EXPECT_TRUE(hook.shown.empty());
  vesk::test::writeFile(tmp.path() / "da.txt", "x");
  hook.answer = mrNo;
  EXPECT_FALSE(FileOverWriteQuestionWhenExists((tmp.path() / "da.txt").string()));
  ASSERT_EQ(hook.shown.size(), 1u);
  EXPECT_EQ(hook.shown[0].Content,
            "Die Datei \"da.txt\" ist bereits vorhanden.\rSoll die Datei überschrieben werden?");
  // Yes is preselected, so confirming the default overwrites the file.
  EXPECT_EQ(hook.shown[0].DefaultButton, mbYes);
  hook.answer = mrYes;
  EXPECT_TRUE(FileOverWriteQuestionWhenExists((tmp.path() / "da.txt").string()));
}
