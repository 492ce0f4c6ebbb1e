// The terminal bridge against tests/support/terminal_peer.py, the stand-in for the client extension.
#include "base/TerminalScanUnit.h"
#include "base/VESK.Toolbox.h"
#include "base/streamzipUnit.h"
#include "base/xProcs.h"
#include "platform/Dispatcher.h"
#include "tests/support/TerminalPeer.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk::base;
using vesk::platform::TFileStream;
using vesk::platform::TMemoryStream;
using vesk::test::errorOf;
using vesk::test::putFile;
using vesk::test::randomBytes;
using vesk::test::TerminalPeer;
using vesk::test::TerminalPeerOptions;

namespace {

// Text that compresses well, so that a compressed transfer is plainly shorter.
std::string compressibleBytes(size_t n) {
  // Each piece carries the length reached so far, "Rechnung 0; " and then "Rechnung 12; ", so the
  // text is repetitive but not constant. The last piece may run past n and is cut off.
  std::string s;
  while (s.size() < n)
    s += "Rechnung " + std::to_string(s.size()) + "; ";
  s.resize(n);
  return s;
}

// Keeps what a client reports during a transfer, so that a test can check order and final state
// afterwards.
struct RecordingProgress : TTerminalTransferProgress {
  std::vector<std::pair<int64_t, int64_t>> updates;
  std::vector<std::string> captions, log;
  // Calls that hide the display are left out, so captions has one entry for each time it was
  // shown.
  void ShowTransferProgress(bool visible, const std::string &caption, const std::string &) override {
    if (visible) captions.push_back(caption);
  }
  void UpdateTransferProgress(int64_t position, int64_t total) override {
    updates.emplace_back(position, total);
  }
  void AddLogLine(const std::string &text) override { log.push_back(text); }
};

std::string channelError() {
  return std::string(TerminalChannelErrorText);
}

} // namespace

// Pins the byte positions that both ends of the channel must agree on. The request has its length
// byte at 4 and up to 50 characters from 5, the file name its length byte at 55 and up to 255
// characters from 56. Execute follows at 311 and the 8-byte size at 312. A moved or resized field
// breaks these checks.
TEST(TerminalRecord, LayoutAndShortStrings) {
  TTerminalCommandRecord r;
  r.Request = "LOAD_CLIENT_FILE";
  r.FileName = "C:\\Größe.txt";
  r.Execute = 2;
  r.Size = 600000;
  r.BlockSize = 262144;
  r.BlockCount = 3;
  r.BlockIndex = 1;
  const auto b = r.Encode();
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[4], 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[5]), 16), "LOAD_CLIENT_FILE");
  // 12 counts characters, since Windows-1252 uses one byte for each. In UTF-8 the same name would
  // take 14 bytes, as "ö" and "ß" need two. The "ö" is the sixth character and therefore stands at
  // 55 + 6.
  EXPECT_EQ(b[55], 12);
  EXPECT_EQ(b[55 + 6], 0xF6); // "ö" in Windows-1252
  EXPECT_EQ(b[311], 2);
  int64_t size = 0;
  std::memcpy(&size, &b[312], 8);
  EXPECT_EQ(size, 600000);
  const auto back = TTerminalCommandRecord::Decode(b);
  EXPECT_EQ(back.FileName, r.FileName);
  EXPECT_EQ(back.BlockIndex, 1);

  // Both texts are longer than their fields. Encode cuts them to 255 and 50 bytes and does not
  // raise, unlike for a character it cannot represent.
  r.FileName = std::string(256, 'n');
  r.Request = std::string(60, 'R');
  const auto cut = TTerminalCommandRecord::Decode(r.Encode());
  EXPECT_EQ(cut.FileName, std::string(255, 'n'));
  EXPECT_EQ(cut.Request, std::string(50, 'R'));

  // A length byte beyond its field reads as the field's size.
  auto wide = r.Encode();
  wide[4] = 255;
  EXPECT_EQ(TTerminalCommandRecord::Decode(wide).Request.size(), 50u);

  // Never "?" for a character that Windows-1252 lacks.
  r.FileName = "Ελλάδα.txt";
  EXPECT_THROW(r.Encode(), ETerminalServerException);
}

TEST(TerminalRecord, ReplySizesAreCheckedBeforeAnythingIsSized) {
  // Sizes that agree are accepted: 600000 bytes in blocks of 262144 need 3 blocks, 10 bytes in
  // blocks of 1 need 10, and nothing at all is valid too. Refused are a negative size, a block
  // size of 0 or above 262144, and a block count far beyond what the size needs.
  struct Case {
    int64_t size, blockSize, blockCount;
    bool ok;
  } cases[] = {{600000, 262144, 3, true},      {262144, 262144, 1, true}, {0, 0, 0, true},
               {-1, 262144, 1, false},         {10, 0, 1, false},         {10, 262145, 1, false},
               {10, 262144, 1ll << 40, false}, {10, 1, 10, true}};
  for (const auto &c : cases) {
    TTerminalCommandRecord r;
    r.Size = c.size;
    r.BlockSize = c.blockSize;
    r.BlockCount = c.blockCount;
    if (c.ok)
      EXPECT_NO_THROW(CheckReplySizes(r)) << c.size << "/" << c.blockSize << "/" << c.blockCount;
    else
      EXPECT_THROW(CheckReplySizes(r), ETerminalServerException)
          << c.size << "/" << c.blockSize << "/" << c.blockCount;
  }
}

TEST(TerminalRecord, DocumentSetAndBandwidthPause) {
  // Builds one entry as the set stores it: a 4-byte length, then a 65-byte name field made of a
  // length byte and 64 characters, then the data. The length is passed separately from the data so
  // that a test can claim more than it delivers.
  auto entry = [](int32_t length, const std::string &name, const std::string &data) {
    std::string e(reinterpret_cast<const char *>(&length), 4);
    // An entry of length 0 consists of its length alone. Adding a name here would shift everything
    // after it.
    if (length > 0) {
      std::string shortName(65, '\0');
      shortName[0] = static_cast<char>(name.size());
      std::memcpy(&shortName[1], name.data(), name.size());
      e += shortName + data;
    }
    return e;
  };
  auto set = [&](int32_t count, const std::string &entries) {
    return std::string(reinterpret_cast<const char *>(&count), 4) + entries;
  };
  {
    // The set counts two entries, but the first is empty and yields no document, so the result has
    // one.
    TMemoryStream s(set(2, entry(0, "", "") + entry(5, "Seite 1", "ABCDE")));
    const auto docs = ReadDocumentSet(s);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].Name, "Seite 1");
    EXPECT_EQ(docs[0].Data, "ABCDE");
  }
  {
    // The second entry claims more than the set holds: the set ends there.
    TMemoryStream s(set(3, entry(3, "a", "xyz") + entry(1000000, "b", "short")));
    // The first entry was complete and is kept. The one claiming 1000000 bytes has 5, so neither
    // it nor the third entry that the count promises is returned.
    EXPECT_EQ(ReadDocumentSet(s).size(), 1u);
  }

  // The limit of 100 corresponds to 100 * 1024 = 102400 bytes. 102450 is 50 above it and gives a
  // pause of 50, while 150000 is 47600 above it and still gives just 100. 90000 stays below it and
  // needs no pause, and a limit of 0 switches the pause off.
  EXPECT_EQ(BandwidthPauseMs(150000, 100), 100);
  EXPECT_EQ(BandwidthPauseMs(102450, 100), 50);
  EXPECT_EQ(BandwidthPauseMs(90000, 100), 0);
  EXPECT_EQ(BandwidthPauseMs(150000, 0), 0);
}

TEST(TerminalTransfer, ReadingInBlocksWithAcknowledgements) {
  // The same transfer runs without and with the cue, and both runs have to give the same data,
  // acknowledgements and blocks.
  for (const char *cue : {"", "dummy:3"}) {
    TerminalPeerOptions options;
    if (*cue) options.cues = {cue};
    TerminalPeer peer(options);
    // 600000 bytes make two full blocks of 262144 and a rest of 75712, which are the three block
    // sizes checked at the end.
    const std::string content = randomBytes(600000);
    putFile(peer.disk() / "big.bin", content);
    peer.InstallAndDetect();

    RecordingProgress progress;
    TTerminalServer_Client client(&progress);
    TMemoryStream data;
    // The third argument is the time-out in milliseconds.
    ASSERT_TRUE(client.ReadStreamFromClient(data, "big.bin", 2000, "LOAD_CLIENT_FILE")) << cue;
    EXPECT_EQ(data.DataString(), content) << cue;
    EXPECT_EQ(client.ReadedFile(), "big.bin");
    EXPECT_EQ(progress.captions, std::vector<std::string>{"Datei vom Client"});
    ASSERT_FALSE(progress.updates.empty());
    EXPECT_EQ(progress.updates.back(), std::make_pair(int64_t{600000}, int64_t{600000}));

    const auto acks = peer.LogWith({"\"dir\": \"in\"", "\"filename\": \"big.bin\"", "\"size\": 600000"});
    // Three blocks but two acknowledgements: the client confirms blocks 1 and 2, and nothing more
    // is sent after the last one.
    ASSERT_EQ(acks.size(), 2u) << cue;
    EXPECT_NE(acks[0].find("\"blockindex\": 1"), std::string::npos);
    EXPECT_NE(acks[1].find("\"blockindex\": 2"), std::string::npos);
    EXPECT_EQ(peer.LogWith({"\"dir\": \"out\"", "\"filename\": \"big.bin\"", "\"blockcount\": 3"}).size(),
              1u);
    ASSERT_TRUE(peer.WaitForLog({"\"event\": \"block\"", "\"index\": 3"})); // logged after it was sent
    const auto blocks = peer.LogWith({"\"event\": \"block\"", "big.bin"});
    ASSERT_EQ(blocks.size(), 3u) << cue;
    EXPECT_NE(blocks[0].find("\"bytes\": 262144"), std::string::npos);
    EXPECT_NE(blocks[1].find("\"bytes\": 262144"), std::string::npos);
    EXPECT_NE(blocks[2].find("\"bytes\": 75712"), std::string::npos);
  }
}

TEST(TerminalTransfer, NamesOnTheWire) {
  TerminalPeer peer;
  peer.InstallAndDetect();
  TTerminalServer_Client client;
  TMemoryStream data;
  // The name is one byte too long, so it goes out cut to 255. The peer has no such file, hence
  // false and no exception.
  EXPECT_FALSE(client.ReadStreamFromClient(data, std::string(256, 'n'), 2000, "LOAD_CLIENT_FILE"));
  ASSERT_TRUE(peer.WaitForLog({"\"dir\": \"out\"", "\"filename\": \"" + std::string(255, 'n') + "\""}));
  EXPECT_EQ(peer.LogWith({"\"filename\": \"" + std::string(255, 'n') + "\""}).size(),
            2u); // request and reply

  // Encoding the name fails before anything is sent, so the peer's log must not grow. Its length
  // is taken now because the request above has already left records.
  const size_t before = peer.Log().size();
  EXPECT_THROW(client.ReadStreamFromClient(data, "Ελλάδα.txt", 2000, "LOAD_CLIENT_FILE"),
               ETerminalServerException);
  EXPECT_EQ(peer.Log().size(), before); // nothing went out
}

TEST(TerminalTransfer, WritingCompressesByVersionAndExtension) {
  // A client of version 7 gets compressed data, except for files that are packed already. The
  // extension is compared without regard to case, as "Scan.ZIP" shows. A client of version 6 gets
  // plain data even for a file worth compressing.
  struct Case {
    int version;
    const char *name;
    bool compressed;
  } cases[] = {
      {7, "Scan.ZIP", false}, {7, "data.jex", false}, {7, "report.pdf", true}, {6, "report.pdf", false}};
  TerminalPeerOptions seven, six;
  seven.version = 7;
  six.version = 6;
  for (const auto &c : cases) {
    TerminalPeer peer(c.version == 7 ? seven : six);
    peer.InstallAndDetect();
    const std::string content = compressibleBytes(300000);
    const fs::path source = peer.folder() / "source.bin";
    putFile(source, content);
    RecordingProgress progress;
    TTerminalServer_Client client(&progress);
    ASSERT_TRUE(
        client.CopyFileFromServerToClient(std::string("C:\\Ablage\\") + c.name, source.string(), false));
    // The client can return before the peer has written the file, so both the file and the log are
    // read only after this event.
    ASSERT_TRUE(peer.WaitForLog({"\"event\": \"saved\""})) << c.name;
    EXPECT_EQ(vesk::test::readFile(peer.disk() / "Ablage" / c.name), content) << c.name;
    const auto saved = peer.LogWith({"\"event\": \"saved\""});
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NE(saved[0].find(c.compressed ? "\"compressed\": true" : "\"compressed\": false"),
              std::string::npos)
        << c.version << " " << c.name;
    EXPECT_EQ(progress.captions, std::vector<std::string>{"Datei zum Client"});
  }
}

TEST(TerminalTransfer, WritingBlocksAndNothingForAnEmptyOrMissingSource) {
  TerminalPeerOptions options;
  // The transfer stays uncompressed for version 6, so the size in the record is the raw 262144 and
  // the block count can be checked exactly.
  options.version = 6;
  TerminalPeer peer(options);
  peer.InstallAndDetect();
  TTerminalServer_Client client;
  // Exactly one full block, the edge where rounding up could wrongly announce a second, empty one.
  TMemoryStream exact(randomBytes(262144));
  ASSERT_TRUE(client.WriteStreamToClient(exact, "one.bin", 0));
  ASSERT_TRUE(peer.WaitForLog({"\"event\": \"saved\"", "one.bin"}));
  EXPECT_EQ(peer.LogWith({"LOAD_SERVER_FILE", "\"blockcount\": 1", "\"size\": 262144"}).size(), 1u);

  // With nothing to send, both calls return false without a record, so the peer does not learn of
  // them.
  const size_t before = peer.Log().size();
  TMemoryStream empty;
  EXPECT_FALSE(client.WriteStreamToClient(empty, "empty.bin", 0));
  EXPECT_FALSE(client.CopyFileFromServerToClient("x.bin", (peer.folder() / "missing.bin").string(), true));
  EXPECT_EQ(peer.Log().size(), before);
}

TEST(TerminalTransfer, ClientFileOperations) {
  TerminalPeer peer;
  putFile(peer.disk() / "Daten" / "a.txt", "Hallo");
  peer.InstallAndDetect();
  TTerminalServer_Client client;
  EXPECT_TRUE(client.FileFromClientExists("C:\\Daten\\a.txt"));
  EXPECT_FALSE(client.FileFromClientExists("C:\\Daten\\b.txt"));
  EXPECT_EQ(client.FileFromClientSize("C:\\Daten\\a.txt"), 5);
  EXPECT_EQ(client.FileFromClientVersion("C:\\Daten\\a.txt"), "7.3.0.815");
  EXPECT_EQ(client.FileFromClientMD5("C:\\Daten\\a.txt"), "D1BF93299DE1B68E6D382C893BF1215F");
  EXPECT_EQ(client.ClientUSER_NAME(), "Jürgen Müller");
  EXPECT_EQ(client.ClientCOMPUTER_NAME(), "PC-GRÜNWALD");
  EXPECT_EQ(client.ClientSTATION_ID(), "RDP-Tcp#7");
  EXPECT_EQ(client.ClientUSER_ID(), "S-1-5-21-4711");
  // The parameter works both ways: the call gets a start folder and puts the chosen one in its
  // place.
  std::string folder = "C:\\";
  EXPECT_TRUE(client.DirectoryFromClientSelect(folder));
  EXPECT_EQ(folder, "C:\\Users\\Jürgen\\Dokumente"); // trimmed

  // The detection filled the user information from the same queries.
  EXPECT_EQ(TerminalClientUserInfo().CLIENT_USER_NAME, "Jürgen Müller");
  EXPECT_EQ(TerminalClientUserInfo().CLIENT_COMPUTER_NAME, "PC-GRÜNWALD");

  EXPECT_TRUE(client.FileFromClientRun("C:\\Daten\\a.txt", true));
  EXPECT_TRUE(client.FileFromClientRun("C:\\Daten\\a.txt", false));
  EXPECT_TRUE(client.SendCommand("CLIENT_BEEP", "3"));
  // The delete call does not wait until the peer has removed the file. That is why the log is
  // awaited below and the file itself is polled for up to 100 * 20 ms = 2 s.
  EXPECT_TRUE(client.FileFromClientDelete("C:\\Daten\\a.txt"));
  ASSERT_TRUE(peer.WaitForLog({"CLIENTFILE_DELETE"}));
  ASSERT_TRUE(peer.WaitForLog({"CLIENT_BEEP", "\"blocksize\": 1024"}));
  // The flag of FileFromClientRun travels in the execute field, as 1 for true and 2 for false.
  // Each was sent once, so one record of each kind is expected.
  EXPECT_EQ(peer.LogWith({"CLIENTFILE_EXECUTE", "\"execute\": 1"}).size(), 1u);
  EXPECT_EQ(peer.LogWith({"CLIENTFILE_EXECUTE", "\"execute\": 2"}).size(), 1u);
  for (int i = 0; i < 100 && fs::exists(peer.disk() / "Daten" / "a.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(peer.disk() / "Daten" / "a.txt"));
  // One connection served it all: the channel was parked and reused.
  EXPECT_EQ(peer.Connections(), 1u);
}

// The client compares the detected version before it sends a request. At version 2 none of the
// listed requests goes out, at 9 the MD5, user name and selection requests are held back, and at
// 13 only the file selection is.
TEST(TerminalTransfer, QueriesBelowTheirVersionUseNoChannel) {
  struct Case {
    int version;
    std::vector<std::string> unsent;
  } cases[] = {{2,
                {"CLIENTFILE_EXISTS", "CLIENTFILE_SIZE", "CLIENTFILE_VERSION", "CLIENTFILE_DELETE",
                 "CLIENTFILE_EXECUTE", "CLIENT_USER_NAME", "CLIENTFILES_SELECT"}},
               {9, {"CLIENTFILE_MD5", "CLIENT_USER_NAME", "CLIENT_SELECTDIRECTORY", "CLIENTFILES_SELECT"}},
               {13, {"CLIENTFILES_SELECT"}}};
  for (const auto &c : cases) {
    TerminalPeerOptions options;
    options.version = c.version;
    TerminalPeer peer(options);
    peer.InstallAndDetect();
    TTerminalServer_Client client;
    // Taken after the detection, which needs a connection of its own. The calls below must not add
    // another, whether or not they send something.
    const size_t connections = peer.Connections();
    client.FileFromClientExists("a");
    client.FileFromClientSize("a");
    client.FileFromClientVersion("a");
    client.FileFromClientDelete("a");
    client.FileFromClientRun("a", true);
    client.FileFromClientMD5("a");
    // The user name needs version 10 and the file list further down version 14. Below that the
    // caller gets an empty text or an empty optional, not an exception.
    EXPECT_EQ(client.ClientUSER_NAME(), c.version >= 10 ? "Jürgen Müller" : "");
    std::string folder = "C:\\";
    client.DirectoryFromClientSelect(folder);
    EXPECT_EQ(client.FileListFromClient("*.jpg").has_value(), c.version >= 14);
    // Gives a record sent by mistake time to reach the peer's log, as otherwise its absence would
    // prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto &request : c.unsent)
      EXPECT_TRUE(peer.LogWith({"\"request\": \"" + request + "\""}).empty()) << c.version << " " << request;
    EXPECT_EQ(peer.Connections(), connections);
  }
}

TEST(TerminalTransfer, FileListByByteOrderMark) {
  // The same two names, umlauts included, must come out whether the list has no mark, a UTF-8 mark
  // or a UTF-16 mark.
  for (const char *cue : {"", "list-bom-utf8", "list-bom-utf16"}) {
    TerminalPeerOptions options;
    if (*cue) options.cues = {cue};
    TerminalPeer peer(options);
    peer.InstallAndDetect();
    TTerminalServer_Client client;
    const auto list = client.FileListFromClient("*.*");
    ASSERT_TRUE(list.has_value()) << cue;
    EXPECT_EQ(*list, (std::vector<std::string>{"C:\\Bilder\\Größe 1.jpg", "C:\\Bilder\\Übersicht.pdf"}))
        << cue;
  }
}

TEST(TerminalTransfer, DetectionOutsideASessionOpensNothing) {
  // Reports no session and counts attempts to open a channel. Open returns 0, the value that
  // stands for no channel throughout these tests.
  struct CountingNoSession : vesk::platform::TNoVirtualChannelApi {
    int opens = 0;
    TChannelHandle Open(std::string_view) override {
      ++opens;
      return 0;
    }
  };
  auto api = std::make_shared<CountingNoSession>();
  vesk::platform::SetVirtualChannelApi(api);
  EXPECT_FALSE(DetectTerminalClient());
  EXPECT_FALSE(TerminalClientAvailable(true));
  EXPECT_FALSE(TToolbox::TerminalModeRunning());
  // Without a session the version reads 1, which lies below the versions that the requests need.
  EXPECT_EQ(TerminalClientInfo().Version(), 1);
  EXPECT_EQ(api->opens, 0);
  // The interface is global, so it is taken back here. Otherwise later tests would still find the
  // counting one.
  vesk::platform::SetVirtualChannelApi(nullptr);
}

TEST(TerminalTransfer, DetectionAndTerminalMode) {
  TerminalPeerOptions options;
  options.version = 12;
  options.twain = false;
  TerminalPeer peer(options);
  // Only installed, not detected, so the first TerminalModeRunning call has to run the detection
  // itself. The second finds the result ready and sends nothing, which the unchanged log length
  // shows.
  peer.Install();
  EXPECT_TRUE(TToolbox::TerminalModeRunning());
  EXPECT_EQ(TerminalClientInfo().Version(), 12);
  EXPECT_FALSE(TerminalClientInfo().TwainInstalled());
  const size_t records = peer.Log().size();
  EXPECT_TRUE(TToolbox::TerminalModeRunning()); // from the cache
  EXPECT_EQ(peer.Log().size(), records);
  ASSERT_EQ(peer.LogWith({"\"request\": \"VERSION\""}).size(), 1u);

  TTerminalServer_Client client;
  // The peer was set up without TWAIN, so choosing a source raises this text instead of returning
  // false.
  EXPECT_EQ(errorOf([&] { client.TwainSelectSource(); }), TerminalTwainMissingText);
}

TEST(TerminalFaults, APeerOfAnotherUserIsRefused) {
  // Starting the peer under another user takes root rights. Without them the test stops here, as
  // the checks below would prove nothing.
  ASSERT_EQ(::getuid(), 0u) << "runuser needs root";
  TerminalPeerOptions options;
  options.asNobody = true;
  TerminalPeer peer(options);
  peer.Install();
  // Both ways of opening have to refuse, the platform interface directly and the bridge's function
  // on top of it.
  EXPECT_EQ(vesk::platform::VirtualChannelApi()->Open("VESK_T2"), 0);
  EXPECT_EQ(OpenVirtualChannel(0, -1, "VESK_T2", 1000), 0);
  EXPECT_TRUE(peer.WaitForLog({"\"event\": \"connected\""})); // the peer was reached, and was not talked to
  EXPECT_TRUE(peer.LogWith({"\"dir\": \"in\""}).empty());
}

TEST(TerminalFaults, ImpossibleReplySizesAreRefused) {
  for (const char *cue : {"size-negative", "blocksize-0", "blocksize-262145", "blockcount-huge"}) {
    TerminalPeerOptions options;
    options.cues = {cue};
    TerminalPeer peer(options);
    putFile(peer.disk() / "f.bin", randomBytes(1000));
    peer.Install();
    TTerminalServer_Client client;
    TMemoryStream data;
    const std::string error =
        errorOf([&] { client.ReadStreamFromClient(data, "f.bin", 2000, "LOAD_CLIENT_FILE"); });
    EXPECT_NE(error.find("Ungültige Antwort des Terminal-Clients"), std::string::npos)
        << cue << ": " << error;
    // The sizes are checked before data is taken over, so the target stream is still empty after
    // the error.
    EXPECT_EQ(data.GetSize(), 0) << cue;
    // A channel whose peer sent nonsense may still have unread bytes in it. Parking it would hand
    // them to the next request as a reply.
    EXPECT_EQ(ChannelHolder().Parked(), 0) << cue; // the channel was closed, not parked
  }
}

TEST(TerminalFaults, OversizedLengthBytesAreClamped) {
  TerminalPeerOptions options;
  options.cues = {"long-request-byte", "version-name-byte"};
  TerminalPeer peer(options);
  putFile(peer.disk() / "f.bin", "12345");
  peer.Install();
  TTerminalServer_Client client;
  TMemoryStream data;
  // The peer's reply has an overlong length byte for the request name. It is cut to the field, so
  // the record still decodes and the transfer goes through.
  ASSERT_TRUE(client.ReadStreamFromClient(data, "f.bin", 2000, "LOAD_CLIENT_FILE"));
  EXPECT_EQ(data.DataString(), "12345");
  TTerminalClientInfo info;
  // No detection ran in this test, so the version is set by hand. Otherwise the client would take
  // the peer for too old and not send the version query.
  info.SetVersion(15);
  SetTerminalClientInfo(info);
  EXPECT_EQ(client.FileFromClientVersion("f.bin"), std::string(64, '9'));
}

TEST(TerminalFaults, SilentPeerFailsAfterTwiceTheTimeOut) {
  TerminalPeerOptions options;
  options.cues = {"silent"};
  TerminalPeer peer(options);
  peer.Install();
  // Opens and closes a channel once, so that the cost of the first opening does not enter the
  // measured time.
  const TChannelHandle warm = OpenVirtualChannel(0, -1, "VESK_T2", 30000); // not part of the timing
  CloseVirtualChannel(warm, 0);
  TTerminalServer_Client client;
  TMemoryStream data;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([&] { client.ReadStreamFromClient(data, "f.bin", 400, "LOAD_CLIENT_FILE"); }),
            channelError());
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The time-out of 400 ms is waited for twice, 800 ms in all, less a small allowance for
  // rounding. The upper limit shows that the wait does end.
  EXPECT_GE(ms, 795); // a millisecond clock
  EXPECT_LT(ms, 3000);
}

TEST(TerminalFaults, ClosingMidBlockKeepsTheOldServerFile) {
  TerminalPeerOptions options;
  options.cues = {"close-mid-block"};
  TerminalPeer peer(options);
  putFile(peer.disk() / "big.bin", randomBytes(600000));
  peer.Install();
  const fs::path server = peer.folder() / "server" / "big.bin";
  putFile(server, "the old content");
  TTerminalServer_Client client;
  // The connection breaks while the data is arriving. The target must not have been touched by
  // then, so the new content may replace it only once it is complete.
  EXPECT_EQ(errorOf([&] { client.CopyFileFromClientToServer("big.bin", server.string()); }), channelError());
  EXPECT_EQ(vesk::test::readFile(server), "the old content");
  // The folder holds the old file and nothing else, so no partly written file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(server.parent_path()), fs::directory_iterator()), 1);
}

TEST(TerminalTransfer, CopyFromClientReplacesTheServerFile) {
  TerminalPeer peer;
  const std::string content = randomBytes(300000);
  putFile(peer.disk() / "big.bin", content);
  peer.Install();
  // The folder "new" does not exist yet, so the copy has to create it.
  const fs::path server = peer.folder() / "server" / "new" / "big.bin";
  TTerminalServer_Client client;
  ASSERT_TRUE(client.CopyFileFromClientToServer("C:\\big.bin", server.string()));
  EXPECT_EQ(vesk::test::readFile(server), content);
  putFile(server, "older");
  // A file missing on the client is an ordinary false, not an error, and it leaves the server's
  // file as it was.
  EXPECT_FALSE(client.CopyFileFromClientToServer("C:\\missing.bin", server.string()));
  EXPECT_EQ(vesk::test::readFile(server), "older");
  EXPECT_EQ(std::distance(fs::directory_iterator(server.parent_path()), fs::directory_iterator()), 1);
}

TEST(TerminalScan, AFailedScanReplyOrFileReadRaises) {
  // Two ways to fail after the request: the scan reply itself fails, or the scan succeeds but
  // names a file that the peer cannot deliver. Both must end in the channel error, not in an empty
  // result.
  struct Case {
    const char *cue, *result;
  } cases[] = {{"scan-fail", ""}, {"", "C:\\Scans\\missing.jpg"}};
  for (const auto &c : cases) {
    TerminalPeerOptions options;
    if (*c.cue) options.cues = {c.cue};
    options.scanResult = c.result;
    TerminalPeer peer(options);
    peer.InstallAndDetect();
    TTerminalServer_Client client;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { client.TwainAcquireNew(); }), channelError()) << c.cue << c.result;
    // A closed channel fails at once, not after the reply time-out of 600 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(peer.LogWith({"\"request\": \"TWAIN_ACQUIRE\""}).size(), 1u);
    // Once the scan is over no handle may remain, or a later Cancel would act on a channel that is
    // no longer waited for.
    EXPECT_EQ(client.ChannelCancelHandle(), 0);
  }
}

TEST(TerminalScan, CancelClosesTheWaitedChannel) {
  TerminalPeerOptions options;
  options.cues = {"scan-silent"};
  TerminalPeer peer(options);
  peer.InstallAndDetect();
  const size_t connections = peer.Connections();
  RecordingProgress progress;
  TTerminalServer_Client client(&progress);
  bool aborted = false;
  client.OnAbortEvent = [&](TTerminalServer_Client &) { aborted = true; };
  // The scan blocks until a reply comes, so it runs on its own thread while this one cancels it.
  // The callback is set before the thread starts.
  auto scan = std::async(std::launch::async, [&] { return errorOf([&] { client.TwainAcquireNew(); }); });
  ASSERT_TRUE(peer.WaitForLog({"\"request\": \"TWAIN_ACQUIRE\""}));
  // The request can show up in the peer's log before the client has set its cancel handle. Cancel
  // needs that handle, so the loop waits up to 200 * 10 ms = 2 s for it.
  for (int i = 0; i < 200 && client.ChannelCancelHandle() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  client.Cancel();
  ASSERT_EQ(scan.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // get() also ends the overlap of the two threads, so the flag and the log can be read after it
  // without a lock.
  EXPECT_EQ(scan.get(), channelError());
  EXPECT_TRUE(aborted);
  EXPECT_NE(std::find(progress.log.begin(), progress.log.end(), "A B B R U C H !"), progress.log.end());
  // The next operation does not get the cancelled channel.
  TMemoryStream data;
  EXPECT_FALSE(client.ReadStreamFromClient(data, "none", 2000, "LOAD_CLIENT_FILE"));
  // One more connection than before: the cancelled channel was closed and not parked, so the next
  // transfer had to open its own.
  EXPECT_EQ(peer.Connections(), connections + 1);
}

TEST(TerminalScan, ResultsUpTo8MiBStayInMemory) {
  // 8 * 1024 * 1024 = 8388608 is the largest result kept in memory. One byte more goes to a
  // temporary file, so both sides of the limit are tried.
  for (int64_t size : {int64_t{8388608}, int64_t{8388609}}) {
    TerminalPeerOptions options;
    options.scanResult = "C:\\Scans\\result.jpg";
    TerminalPeer peer(options);
    const std::string content = randomBytes(static_cast<size_t>(size), 11);
    putFile(peer.disk() / "Scans" / "result.jpg", content);
    peer.InstallAndDetect();
    TTerminalServer_Client client;
    auto stream = client.TwainAcquireNew();
    ASSERT_TRUE(stream);
    // The stream comes back rewound, so the caller can read it from the start without seeking.
    EXPECT_EQ(stream->GetPosition(), 0);
    EXPECT_EQ(stream->GetSize(), size);
    // The cast tells the two kinds apart: it gives null for a result held in memory.
    auto *file = dynamic_cast<TFileStreamTemp *>(stream.get());
    EXPECT_EQ(file != nullptr, size > 8388608) << size;
    std::string back(static_cast<size_t>(size), '\0');
    stream->ReadBuffer(back.data(), back.size());
    // Compared inside EXPECT_TRUE, so that a difference does not print two texts of 8 MiB.
    EXPECT_TRUE(back == content);
    if (file != nullptr) {
      // The name is copied first, because reset destroys the stream and file would then point to
      // nothing. The temporary file must vanish together with its stream.
      const fs::path name = file->FileName();
      EXPECT_TRUE(fs::exists(name));
      stream.reset();
      EXPECT_FALSE(fs::exists(name));
    }
  }
}

TEST(TerminalScan, RequestPairAndSourceChoice) {
  // The request names change with version 15, so the last version with the old pair and the first
  // with the new one are both tried. Choosing a source and scanning have to switch together.
  for (int version : {14, 15}) {
    TerminalPeerOptions options;
    options.version = version;
    TerminalPeer peer(options);
    peer.InstallAndDetect();
    TTerminalServer_Client client;
    EXPECT_TRUE(client.TwainSelectSource());
    const char *expected = version >= 15 ? "TWAIN_SELECT_SOURCE" : "CLIENT_SCANSELECT";
    ASSERT_TRUE(peer.WaitForLog({std::string("\"request\": \"") + expected + "\"", "\"blocksize\": 262144"}));
    EXPECT_EQ(client.TwainAcquireRequest(), version >= 15 ? "TWAIN_ACQUIRE" : "CLIENT_SCAN_THREAD");
  }
}

TEST(TerminalScan, ThreadedScanDeliversTheDocumentSet) {
  TerminalPeerOptions options;
  // Version 14 still uses CLIENT_SCAN_THREAD, the request whose result is a set of documents.
  options.version = 14;
  options.scanResult = "C:\\Scans\\set.bin";
  TerminalPeer peer(options);
  std::string set;
  auto put32 = [&](int32_t v) { set.append(reinterpret_cast<const char *>(&v), 4); };
  // The set counts two entries. The first has length 0 and ends there, the second has 6 bytes of
  // data after its 65-byte name field, so one document is delivered.
  put32(2);
  put32(0);
  put32(6);
  std::string name(65, '\0');
  // The length byte, 7 for "Seite 1". The other bytes of the field stay zero and do not belong to
  // the name.
  name[0] = 7;
  std::memcpy(&name[1], "Seite 1", 7);
  set += name + "JPEG!!";
  putFile(peer.disk() / "Scans" / "set.bin", set);
  peer.InstallAndDetect();

  RecordingProgress progress;
  TTerminalServer_Client client(&progress);
  std::vector<std::pair<std::string, std::string>> documents;
  bool closed = false;
  // The bytes are copied at once, so the test does not rely on the stream after the callback has
  // returned.
  client.OnTwainFetched = [&](TMemoryStream &m, const std::string &documentName) {
    documents.emplace_back(documentName, m.DataString());
  };
  client.OnScanCloseEvent = [&](TTerminalServer_Client &) { closed = true; };
  client.TwainAcquireObsolet();
  auto dispatcher = vesk::platform::TDispatcher::Pumped();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The call above may return before the documents are there. Pumping the dispatcher lets the
  // callbacks run, and the limit of 20 s keeps a lost close event from hanging the test.
  while (!closed && std::chrono::steady_clock::now() < end) {
    dispatcher->ProcessMessages();
    dispatcher->WaitForMessages(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(closed);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0], std::make_pair(std::string("Seite 1"), std::string("JPEG!!")));
  EXPECT_EQ(peer.LogWith({"\"request\": \"CLIENT_SCAN_THREAD\""}).size(), 1u);
  EXPECT_NE(std::find(progress.log.begin(), progress.log.end(), "SCAN Closed"), progress.log.end());
  // The size is logged in whole KiB, so the 6 bytes appear as 0.
  EXPECT_NE(std::find(progress.log.begin(), progress.log.end(), "SCAN Seite 1 erhalten 0 KiB"),
            progress.log.end());
  EXPECT_EQ(client.ChannelCancelHandle(), 0);
  // The temporary document set is gone.
  for (const auto &e : fs::directory_iterator(SystemTempFolder()))
    EXPECT_NE(e.path().filename().string().rfind("VESK_TERM$", 0), 0u) << e.path();
}
