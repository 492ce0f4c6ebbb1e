// Pushes of the server callback byte for byte, the progress-line forms, and the engine base's
// relay, collection, child actions and action lock.

#include "platform/GlobalMutex.h"
#include "service/protocol/TBackupServer_Callback.h"
#include "service/jobs/TDSServer_Custom.h"
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"
#include "service/VESK_Maintenance.Tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace vesk;
using namespace vesk::service;
using platform::TMemoryIOHandler;

namespace {

// Gives the eight bytes of an integer lowest byte first, the order the pushes use for codes and
// counts: 5001 is 0x1389, so the text starts with 0x89, 0x13 and six zero bytes follow.
std::string i64(int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i)
    s[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  return s;
}
// A string on the wire is a four-byte length, highest byte first, then its bytes; "m" becomes 00
// 00 00 01 6D. The upper two length bytes are fixed at 0, so this helper holds only for texts of
// up to 65535 bytes. The length counts bytes, not characters, which matters for umlauts.
std::string str(const std::string &t) {
  return std::string{0, 0, static_cast<char>(t.size() >> 8), static_cast<char>(t.size())} + t;
}

// Reads the 5003 pushes of a handler's output back as lines.
std::vector<std::string> progressLines(const std::string &output) {
  // Parsing works on a separate input handler filled from the text, so the original output is not
  // used up: a second call on the same handler starts again at its first push.
  TMemoryIOHandler in(output);
  TIdIOHandlerHelper io(in);
  std::vector<std::string> lines;
  while (in.InputBufferSize() > 0) {
    EXPECT_EQ(io.ReadInt64(), CB_CODE_GBAKPROGRESS);
    lines.push_back(io.ReadString());
  }
  return lines;
}

// The text after the "<dd.mm.yyyy hh:mm [NAME]> " prefix; empty when the prefix is not there.
std::string afterPrefix(const std::string &line) {
  int d, mo, y, h, mi;
  char name[32] = {};
  int used = 0;
  // %n is not counted in the result of sscanf, so used staying 0 is the sign that matching stopped
  // before the end of the prefix. A scanset needs at least one character, so an empty name "[]"
  // fails here with used at 0 and is tried with the second format.
  if (std::sscanf(line.c_str(), "<%2d.%2d.%4d %2d:%2d [%15[^]]]> %n", &d, &mo, &y, &h, &mi, name, &used) <
          5 ||
      used == 0)
    if (std::sscanf(line.c_str(), "<%2d.%2d.%4d %2d:%2d []> %n", &d, &mo, &y, &h, &mi, &used) < 5 ||
        used == 0)
      return {};
  // %2d also accepts a single digit, so the separators are checked at their fixed places: in
  // "<dd.mm.yyyy hh:mm" the dots are at 3 and 6 and the colon at 14. A day written as "1" would
  // shift them and is refused. The size test comes first to keep the indexing in range.
  if (line.size() < 20 || line[3] != '.' || line[6] != '.' || line[14] != ':') return {};
  return line.substr(static_cast<size_t>(used));
}

} // namespace

TEST(Pushes, EachCallWritesItsCodeAndPayload) {
  struct Case {
    const char *name;
    std::function<void(TBackupServer_Callback &)> call;
    std::string bytes;
  };
  // Progress is expected on a scale of 1000: 100 of 200 gives 500 and 15 of 10 gives 1500.
  // Expected bytes that contain zeros are built with an explicit length, since a plain literal
  // would end at the first zero. The length before stream contents has its highest byte first,
  // unlike the codes and counts.
  std::vector<Case> cases = {
      {"ZipProgress Max 0 sends nothing", [](auto &cb) { cb.CB_ZipProgress(0, 5, "m"); }, ""},
      {"ZipProgress Max -1 sends nothing", [](auto &cb) { cb.CB_ZipProgress(-1, 5, "m"); }, ""},
      {"ZipProgress 0 of 200 is sent as 1", [](auto &cb) { cb.CB_ZipProgress(200, 0, "m"); },
       i64(5006) + i64(1000) + i64(1) + str("m")},
      {"ZipProgress 100 of 200", [](auto &cb) { cb.CB_ZipProgress(200, 100, "m"); },
       i64(5006) + i64(1000) + i64(500) + str("m")},
      {"ZipProgress past Max is not clamped", [](auto &cb) { cb.CB_ZipProgress(10, 15, ""); },
       i64(5006) + i64(1000) + i64(1500) + str("")},
      {"ParseFolder time 1 as the double 1.0", [](auto &cb) { cb.CB_ParseFolder("f", 1, 7, 32); },
       i64(5004) + str("f") + std::string("\0\0\0\0\0\0\xF0\x3F", 8) + i64(7) + std::string("\x20\0\0\0", 4)},
      {"EnumAliases", [](auto &cb) { cb.CB_EnumAliases("Sicherung"); }, i64(5001) + str("Sicherung")},
      {"ProcessMessages", [](auto &cb) { cb.CB_ProcessMessages(); }, i64(5005)},
      {"EnumBackupFilesExt", [](auto &cb) { cb.CB_EnumBackupFilesExt("a", "s", "f", "n", 0.0, true); },
       i64(5009) + str("a") + str("s") + str("f") + str("n") + std::string(8, '\0') + "\x01"},
      {"EnumLogFiles", [](auto &cb) { cb.CB_EnumLogFiles("a", "l", 0.0, 9); },
       i64(5011) + str("a") + str("l") + std::string(8, '\0') + i64(9)},
      {"ReceiveFile",
       [](auto &cb) {
         platform::TMemoryStream s("xy");
         // The position is at the end on purpose: the expected "xy" shows that the push sends the
         // whole stream from its start, not just what follows the position.
         s.SetPosition(2);
         cb.CB_ReceiveFile("n.gbk", s, {});
       },
       i64(5008) + str("n.gbk") + std::string("\0\0\0\0\0\0\0\x02", 8) + "xy"},
      {"SendFile without a stream writes nothing",
       [](auto &cb) {
         // With no stream to fill, not even the code may go out, or the client would be asked for
         // a file that nobody reads.
         platform::TStream *none = nullptr;
         cb.CB_SendFile("id", none, true, {});
       },
       ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh handler for each case, so its output holds the bytes of that one call alone.
    TMemoryIOHandler h;
    h.LargeStream = true;
    TBackupServer_Callback cb(h);
    c.call(cb);
    EXPECT_EQ(h.Output(), c.bytes);
  }
}

TEST(Pushes, SendFileReadsTheClientsStreamAfterItsTwoValues) {
  // The client's answer is queued beforehand: a length of 3 in eight bytes, the contents "abc",
  // and "next" standing for whatever follows on the connection.
  TMemoryIOHandler h(std::string("\0\0\0\0\0\0\0\x03", 8) + "abc" + "next");
  h.LargeStream = true;
  TBackupServer_Callback cb(h);
  platform::TMemoryStream target;
  platform::TStream *p = &target;
  cb.CB_SendFile("file-1", p, false, {});
  EXPECT_EQ(h.Output(), i64(5010) + str("file-1") + std::string(1, '\0'));
  EXPECT_EQ(target.DataString(), "abc");
  // The four bytes of "next" must stay unread; taking more than the announced length would eat
  // into the following message.
  EXPECT_EQ(h.InputBufferSize(), 4u);
}

// A push made under the client lock reaches the connection only once the thread lets go of the
// lock, in order; a holder that never lets go costs another thread a bounded wait, not its job.
TEST(Pushes, TheClientLockIsNeverHeldAcrossAWriteAndWaitsABoundedTime) {
  TMemoryIOHandler wire;
  TBackupServer_Callback cb(wire);
  ASSERT_TRUE(TVESK_Maintenance_Tools::LockClient());
  // Taken twice, so the single unlock below leaves one level held and the lines must still be kept
  // back.
  ASSERT_TRUE(TVESK_Maintenance_Tools::LockClient());
  cb.CB_GBAK_Progress("first");
  cb.CB_GBAK_Progress("second");
  TVESK_Maintenance_Tools::UnLockClient();
  EXPECT_EQ(wire.Output(), "") << "written while the lock was held";
  // Starts as true so that the false expected later can only come from the attempt itself. That
  // attempt needs its own thread, because the lock nests on the thread that holds it.
  std::atomic<bool> taken{true};
  const auto start = std::chrono::steady_clock::now();
  std::thread other([&] { taken = TVESK_Maintenance_Tools::LockClient(); });
  other.join();
  EXPECT_FALSE(taken.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, TVESK_Maintenance_Tools::ClientLockWait * 2);
  // Releasing the last level is what writes the two waiting lines, in the order they were pushed.
  TVESK_Maintenance_Tools::UnLockClient();
  EXPECT_EQ(progressLines(wire.Output()), (std::vector<std::string>{"first", "second"}));
  cb.CB_GBAK_Progress("third"); // no lock held: at once
  EXPECT_EQ(progressLines(wire.Output()).size(), 3u);
}

TEST(ProgressLines, PrefixBannerAndPlainForms) {
  auto h = std::make_shared<TMemoryIOHandler>();
  IDS_CallbackPtr cb = std::make_shared<TBackupServer_Callback>(*h);
  DoCallback("Sicherung läuft", cb);
  DoCallbackPlain("plain", cb);
  DoCallbackErrorBanner(cb);
  auto lines = progressLines(h->Output());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(afterPrefix(lines[0]), "Sicherung läuft") << lines[0];
  EXPECT_EQ(lines[1], "plain");
  // The banner is five lines: two of dots, the error text, two of dots, each with the usual
  // prefix. With the two lines before it that makes seven, and the error text sits at index 4. The
  // dots are as wide as the text, 54 characters.
  const std::string dots(54, '.');
  for (int i = 2; i < 7; ++i) {
    EXPECT_EQ(afterPrefix(lines[i]), i == 4 ? std::string(ERROR_BANNER_LINE) : dots) << lines[i];
  }
  EXPECT_EQ(std::string(ERROR_BANNER_LINE).size(), 54u);
  // Without a callback nothing happens.
  EXPECT_NO_THROW(DoCallback("x", nullptr));
}

// A child action keeps no lines of its own: they go to the client through the root and are
// collected there. The banner reaches the client but not the list, so seven pushed lines stand
// against two collected ones.
TEST(EngineBase, ChildLinesReachTheClientOnceAndLandInTheRootsList) {
  auto h = std::make_shared<TMemoryIOHandler>();
  IDS_CallbackPtr cb = std::make_shared<TBackupServer_Callback>(*h);
  TDSServer_Action root(cb);
  TDSServer_Action child(&root);
  child.DoMessage("vom Kind");
  child.DoPlainMessage("ohne Präfix");
  child.DoErrorBanner();
  EXPECT_TRUE(child.Messages().empty());
  ASSERT_EQ(root.Messages().size(), 2u);
  EXPECT_NE(root.Messages()[0].find("]> vom Kind"), std::string::npos);
  EXPECT_EQ(root.Messages()[1], "ohne Präfix");
  EXPECT_EQ(progressLines(h->Output()).size(), 7u) << "two lines and the five banner lines, each once";

  // Sending the notification hands over the lines and clears them, also through a child.
  std::vector<std::string> body;
  TDSServer_CustomAction::SetNotificationSender(
      [&](const std::string &, const std::vector<std::string> &b, bool) {
        // The lines are copied before the throw, so the test can check both what was handed over
        // and that a failing sender neither reaches the caller nor keeps the root's list from
        // being cleared.
        body = b;
        throw std::runtime_error("mail server down");
      });
  EXPECT_NO_THROW(child.SendNotification("Betreff", false));
  // The sender is set on the class, not on one action, and captures the local body; left in place
  // it would outlive this test and refer to a dead variable.
  TDSServer_CustomAction::SetNotificationSender({});
  EXPECT_EQ(body.size(), 2u);
  EXPECT_TRUE(root.Messages().empty());

  // A root without callback collects and pushes nothing.
  TDSServer_Action silent(static_cast<TDSServer_CustomAction *>(nullptr));
  silent.DoMessage("x");
  EXPECT_EQ(silent.Messages().size(), 1u);
}

TEST(EngineBase, NamesOfLocksAndFiles) {
  // Letters become upper case and braces and hyphens become underscores, behind the Windows prefix
  // for names visible in all sessions.
  EXPECT_EQ(TDSServer_Custom::MutexKernelName("{ab-12}"), "Global\\_AB_12_");
  EXPECT_EQ(TDSServer_Custom::MutexKernelName(TDSServer_CustomAction::ActionLockName),
            "Global\\_FD7979D7_EF86_4FB1_B8A2_384C9C65BBFA_");
  EXPECT_EQ(TDSServer_Custom::FileNameAddSufix("C:\\B\\x.gbk", "001"), "C:\\B\\x001.gbk");
  EXPECT_EQ(TDSServer_Custom::FileNameAddPrefix("C:\\B\\x.gbk", "Defekt_"), "C:\\B\\Defekt_x.gbk");
  EXPECT_EQ(TDSServer_Custom::FileNameAddPrefix("x.gbk", "Defekt_"), "Defekt_x.gbk");
  // Only the last extension is cut off, and a dot in a folder name does not count.
  EXPECT_EQ(TDSServer_Custom::ExtractFileNameWoE("/a/b.c/name.tar.gz"), "name.tar");
}

TEST(EngineBase, ASecondJobWaitsForTheActionLockAndSaysSoOnce) {
  auto h1 = std::make_shared<TMemoryIOHandler>();
  auto h2 = std::make_shared<TMemoryIOHandler>();
  TDSServer_Action first(std::make_shared<TBackupServer_Callback>(*h1));
  first.LockBackupServer();
  first.LockBackupServer(true); // nested on the same thread: no wait
  std::atomic<bool> secondHasIt{false};
  std::thread second([&] {
    TDSServer_Action job(std::make_shared<TBackupServer_Callback>(*h2));
    job.LockBackupServer();
    secondHasIt = true;
    job.UnlockBackupServer();
  });
  // Gives the second thread time to meet the lock while it is held; if it came only after the
  // release, it would have no reason to report a wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(secondHasIt.load());
  first.UnlockBackupServer(true);
  EXPECT_FALSE(secondHasIt.load()) << "one of two levels is still held";
  first.UnlockBackupServer();
  // Joining before reading h2 makes sure that the other thread has finished writing its lines, the
  // unlock message included.
  second.join();
  EXPECT_TRUE(secondHasIt.load());
  auto lines = progressLines(h2->Output());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Backup-Server wird bereits verwendet. Warte auf Freigabe!"), std::string::npos);
  EXPECT_NE(lines[1].find("Backup-Server wurde gesperrt!"), std::string::npos);
  EXPECT_NE(lines[2].find("Backup-Server wurde entsperrt!"), std::string::npos);
}
