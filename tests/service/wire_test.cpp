// Wire primitives, byte for byte over a real loopback connection.

#include "protocol_support.h"
#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace vesk;
using namespace vesk::service;
using platform::ETcpError;
using platform::TMemoryStream;

namespace {

// Renders bytes as two uppercase digits each, separated by blanks, so a failed comparison prints
// something readable: the bytes 8B 13 become "8B 13". An empty input gives an empty string.
std::string hex(const std::string &bytes) {
  static const char *digits = "0123456789ABCDEF";
  std::string out;
  // The loop variable has to be unsigned: where char is signed, a byte such as 0xFE would be
  // negative, and c >> 4 would index in front of the digits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads n bytes straight from the connection, past TIdIOHandlerHelper, so the tests see what was
// sent and not what the helper's own reading makes of it.
std::string readRaw(platform::TIOHandler &h, size_t n) {
  std::string s(n, '\0');
  h.ReadBytes(s.data(), n);
  return s;
}

// Takes ints so that values above 0x7F can be listed without narrowing errors. The string keeps
// its length, so zero bytes count like others, which a plain C literal would not allow.
std::string bytesOf(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s += static_cast<char>(v);
  return s;
}

// One row of the table: write sends a value through the helper, bytes is the exact wire form, and
// readBack must consume precisely those bytes, or the rows after it read from the wrong place.
struct WireCase {
  const char *name;
  std::function<void(TIdIOHandlerHelper &)> write;
  std::string bytes;
  // Reads the bytes back with the primitive and checks the value.
  std::function<void(TIdIOHandlerHelper &)> readBack;
};

} // namespace

TEST(Wire, EveryPrimitiveWritesAndReadsItsExactBytes) {
  // Taken from ToBytes instead of being written out, so the row checks that WriteSignature sends
  // this form and that ReadGUID turns it back into the same value.
  const std::string sigBytes = [] {
    auto b = TComSignature::Signature().ToBytes();
    return std::string(b.begin(), b.end());
  }();
  // No two bytes of this GUID are equal, so a swap shows. The first three groups travel with their
  // bytes reversed (00112233 becomes 33 22 11 00), the last eight bytes in written order.
  const auto guid = *platform::TGUID::FromString("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  // The literal is split because a hex escape swallows every hex digit after it, and the following
  // "c" is one. The umlaut takes two bytes, which gives 1 + 2 + 11 = 14.
  const std::string ruecksicherung = "R\xC3\xBC"
                                     "cksicherung";
  // Two byte orders meet here. Integers and DateTime go out lowest byte first (5003 is 0x138B,
  // sent as 8B 13), while the four-byte String length and the eight-byte Stream size go out
  // highest byte first.
  std::vector<WireCase> cases = {
      {"Int64 1", [](auto &io) { io.WriteInt64(1); }, bytesOf({1, 0, 0, 0, 0, 0, 0, 0}),
       [](auto &io) { EXPECT_EQ(io.ReadInt64(), 1); }},
      {"Int64 -2", [](auto &io) { io.WriteInt64(-2); },
       bytesOf({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       [](auto &io) { EXPECT_EQ(io.ReadInt64(), -2); }},
      {"Int64 5003", [](auto &io) { io.WriteInt64(5003); }, bytesOf({0x8B, 0x13, 0, 0, 0, 0, 0, 0}),
       [](auto &io) { EXPECT_EQ(io.ReadInt64(), 5003); }},
      {"Int32", [](auto &io) { io.WriteInt32(0x01020304); }, bytesOf({4, 3, 2, 1}),
       [](auto &io) { EXPECT_EQ(io.ReadInt32(), 0x01020304); }},
      {"Int32 -1", [](auto &io) { io.WriteInt32(-1); }, bytesOf({0xFF, 0xFF, 0xFF, 0xFF}),
       [](auto &io) { EXPECT_EQ(io.ReadInt32(), -1); }},
      {"Boolean True", [](auto &io) { io.WriteBoolean(true); }, bytesOf({1}),
       [](auto &io) { EXPECT_TRUE(io.ReadBoolean()); }},
      {"Boolean False", [](auto &io) { io.WriteBoolean(false); }, bytesOf({0}),
       [](auto &io) { EXPECT_FALSE(io.ReadBoolean()); }},
      {"DateTime 1.0", [](auto &io) { io.WriteDateTime(1.0); }, bytesOf({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),
       [](auto &io) { EXPECT_EQ(io.ReadDateTime(), 1.0); }},
      {"DateTime 0.0", [](auto &io) { io.WriteDateTime(0.0); }, std::string(8, '\0'),
       [](auto &io) { EXPECT_EQ(io.ReadDateTime(), 0.0); }},
      {"GUID", [&](auto &io) { io.WriteGUID(guid); },
       bytesOf(
           {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}),
       [&](auto &io) { EXPECT_EQ(io.ReadGUID(), guid); }},
      {"empty String", [](auto &io) { io.WriteString(""); }, bytesOf({0, 0, 0, 0}),
       [](auto &io) { EXPECT_EQ(io.ReadString(), ""); }},
      {"String abc", [](auto &io) { io.WriteString("abc"); }, bytesOf({0, 0, 0, 3, 0x61, 0x62, 0x63}),
       [](auto &io) { EXPECT_EQ(io.ReadString(), "abc"); }},
      {"String with umlaut: 14 bytes for 13 letters", [&](auto &io) { io.WriteString(ruecksicherung); },
       bytesOf({0, 0, 0, 14}) + ruecksicherung,
       [&](auto &io) { EXPECT_EQ(io.ReadString(), ruecksicherung); }},
      {"Stream of 3 bytes",
       [](auto &io) {
         TMemoryStream s("xyz");
         io.WriteStream(s);
       },
       bytesOf({0, 0, 0, 0, 0, 0, 0, 3}) + "xyz",
       [](auto &io) {
         TMemoryStream s;
         io.ReadStream(&s);
         EXPECT_EQ(s.DataString(), "xyz");
       }},
      {"empty Stream",
       [](auto &io) {
         TMemoryStream s;
         io.WriteStream(s);
       },
       std::string(8, '\0'),
       [](auto &io) {
         TMemoryStream s("old");
         // Receiving cuts the target behind its position, so with the position at 0 an empty
         // Stream must remove all of "old".
         s.SetPosition(0);
         io.ReadStream(&s);
         EXPECT_EQ(s.GetSize(), 0);
       }},
      {"Signature", [](auto &io) { io.WriteSignature(); }, sigBytes,
       [](auto &io) { EXPECT_EQ(io.ReadGUID(), TComSignature::Signature()); }},
      {"OK", [](auto &io) { io.WriteOK(); }, bytesOf({1, 0, 0, 0, 0, 0, 0, 0}),
       [](auto &io) { EXPECT_EQ(io.ReadInt64(), CMD_OK); }},
      {"Error", [](auto &io) { io.WriteError("no"); },
       bytesOf({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'n', 'o'}),
       [](auto &io) {
         // An error is two values in a row, the command and its text. Both have to be read, or the
         // text would be taken for the next command.
         EXPECT_EQ(io.ReadInt64(), CMD_ERROR);
         EXPECT_EQ(io.ReadString(), "no");
       }},
      {"End", [](auto &io) { io.WriteEnd(); }, bytesOf({3, 0, 0, 0, 0, 0, 0, 0}),
       [](auto &io) { EXPECT_EQ(io.ReadInt64(), CMD_END); }},
      {"Unsupported", [](auto &io) { io.WriteUnsupported(); }, bytesOf({4, 0, 0, 0, 0, 0, 0, 0}),
       [](auto &io) { EXPECT_EQ(io.ReadInt64(), CMD_UNSUPPORTED); }},
  };

  // All rows share one connection on purpose, so a primitive that sends or consumes a wrong number
  // of bytes disturbs the rows after it.
  test::LoopbackPair pair;
  TIdIOHandlerHelper client(pair.client()), server(pair.server());
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.write(client);
    EXPECT_EQ(hex(readRaw(pair.server(), c.bytes.size())), hex(c.bytes));
    // The reading side is fed from the table and not from what the client wrote, so a mistake made
    // alike in writing and reading cannot cancel itself out.
    pair.server().WriteBytes(c.bytes.data(), c.bytes.size());
    c.readBack(client);
  }
  // Nothing was left over in either direction.
  server.WriteInt64(77);
  // A byte that an earlier readBack left on the client's side would come before the 77 and change
  // the number.
  EXPECT_EQ(client.ReadInt64(), 77);
}

// 0x7F and 0x02 are both different from 1, and 0x02 has its lowest bit clear, so neither a
// comparison with 1 nor a test of that bit would pass.
TEST(Wire, AnyNonZeroByteReadsAsTrue) {
  test::LoopbackPair pair;
  pair.server().WriteBytes("\x7F\x02", 2);
  TIdIOHandlerHelper io(pair.client());
  EXPECT_TRUE(io.ReadBoolean());
  EXPECT_TRUE(io.ReadBoolean());
}

TEST(Wire, WithoutLargeStreamAStreamCarriesAFourByteSize) {
  test::LoopbackPair pair;
  // The flag sits on the connection, not on the helper. With it off the prefix shrinks from eight
  // bytes to four, still highest byte first, so 4 + 2 = 6 bytes are read below.
  pair.client().LargeStream = false;
  TIdIOHandlerHelper io(pair.client());
  TMemoryStream s("ab");
  io.WriteStream(s);
  EXPECT_EQ(hex(readRaw(pair.server(), 6)), "00 00 00 02 61 62");
}

TEST(Wire, ReceivingAtAPositionKeepsWhatIsBeforeAndCutsWhatIsAfter) {
  test::LoopbackPair pair;
  TIdIOHandlerHelper client(pair.client()), server(pair.server());
  // The same source is sent in both rounds, so WriteStream has to deliver both bytes again the
  // second time.
  TMemoryStream source("XY");
  for (bool inFile : {false, true}) {
    SCOPED_TRACE(inFile ? "file target" : "memory target");
    // Declared before target, so the file stream is destroyed before the directory object.
    test::TempDir dir;
    std::unique_ptr<platform::TStream> target;
    if (inFile)
      target = std::make_unique<platform::TFileStream>(dir / "t.bin", platform::FileMode::Create);
    else
      target = std::make_unique<TMemoryStream>();
    target->WriteString("abcdefgh");
    // Position 3 keeps "abc", "XY" lands on "de", and "fgh" is cut off: 3 + 2 = 5 is both the new
    // position and the new size.
    target->SetPosition(3);
    client.WriteStream(source);
    server.ReadStream(target.get());
    EXPECT_EQ(target->GetPosition(), 5);
    EXPECT_EQ(target->GetSize(), 5);
    std::string all(5, '\0');
    target->SetPosition(0);
    target->ReadBuffer(all.data(), 5);
    EXPECT_EQ(all, "abcXY");
  }
}

TEST(Wire, ProgressReportsTheFirstChunkAndTheEndOnlyForAShortTransfer) {
  test::LoopbackPair pair;
  TIdIOHandlerHelper client(pair.client()), server(pair.server());
  // Buffers much smaller than the 10000 bytes force several chunks, so there are intermediate
  // steps that could be reported.
  pair.client().SendBufferSize = pair.server().RecvBufferSize = 1000;
  TMemoryStream source(std::string(10000, 'q'));
  std::vector<std::pair<int64_t, int64_t>> sent, received;
  // The writer gets its own thread so that both ends run at once and neither depends on the socket
  // buffers holding the whole stream. Each thread fills only its own vector.
  std::thread writer(
      [&] { client.WriteStream(source, [&](int64_t m, int64_t p) { sent.emplace_back(m, p); }); });
  TMemoryStream target;
  server.ReadStream(&target, [&](int64_t m, int64_t p) { received.emplace_back(m, p); });
  // The join has to come before sent is looked at, because until then the writer may still be
  // appending to it.
  writer.join();
  EXPECT_EQ(target.GetSize(), 10000);
  for (auto *calls : {&sent, &received}) {
    // ASSERT instead of EXPECT, since front and back on an empty vector are undefined.
    ASSERT_EQ(calls->size(), 2u);
    EXPECT_EQ(calls->front().first, 100);
    // A first chunk of 1000 bytes would be a tenth of the stream, but a receive may return less,
    // so only the open range between 0 and 100 is required.
    EXPECT_GT(calls->front().second, 0);
    EXPECT_LT(calls->front().second, 100);
    EXPECT_EQ(calls->back(), (std::pair<int64_t, int64_t>(100, 100)));
  }
}

TEST(Wire, AnEmptyStreamStillReportsTheEnd) {
  test::LoopbackPair pair;
  TIdIOHandlerHelper client(pair.client()), server(pair.server());
  TMemoryStream empty;
  client.WriteStream(empty);
  std::vector<int64_t> positions;
  // With a size of 0 there is nothing to store, so no target is needed, yet the callback still has
  // to come once with 100.
  server.ReadStream(nullptr, [&](int64_t, int64_t p) { positions.push_back(p); });
  EXPECT_EQ(positions, std::vector<int64_t>{100});
}

TEST(Wire, ANegativeStreamSizeReadsUntilThePeerCloses) {
  test::LoopbackPair pair;
  std::string bytes = bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) + "tail";
  pair.client().WriteBytes(bytes.data(), bytes.size());
  // The size -1 names no end, so only closing the sending direction ends the read; without this
  // line it would go on waiting.
  pair.client().ShutdownWrite();
  TMemoryStream target;
  TIdIOHandlerHelper(pair.server()).ReadStream(&target);
  EXPECT_EQ(target.DataString(), "tail");
}

TEST(Wire, SizesFromThePeerAreRefusedBeforeAnyContentIsRead) {
  test::TempDir dir;
  struct Case {
    const char *name;
    std::string prefix;
    std::function<void(TIdIOHandlerHelper &)> read;
  };
  // Each row sends a size and no content. 0x04000001 is 64 MiB plus one byte, 0xFFFFFFFE is -2 as
  // a signed number, and the 1 in the third of eight bytes stands for 2^40.
  std::vector<Case> cases = {
      {"String of 2 GiB - 1", bytesOf({0x7F, 0xFF, 0xFF, 0xFF}), [](auto &io) { io.ReadString(); }},
      {"String just over the limit", bytesOf({0x04, 0x00, 0x00, 0x01}), [](auto &io) { io.ReadString(); }},
      {"negative String length", bytesOf({0xFF, 0xFF, 0xFF, 0xFE}), [](auto &io) { io.ReadString(); }},
      {"Stream of 1 TiB into memory", bytesOf({0, 0, 1, 0, 0, 0, 0, 0}),
       [](auto &io) {
         TMemoryStream m;
         io.ReadStream(&m);
       }},
      {"Stream that overflows the target's position",
       bytesOf({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       [&](auto &io) {
         platform::TFileStream f(dir / "big.bin", platform::FileMode::Create);
         // The one byte moves the position to 1, and 1 + (2^63 - 1) no longer fits into a signed
         // 64-bit number.
         f.WriteString("x");
         io.ReadStream(&f);
       }},
      {"Stream larger than a file may grow", bytesOf({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}),
       [&](auto &io) {
         // Here the position is 0 and the size 2^63 - 256, so the sum does not overflow and the
         // refusal has to come from the size itself.
         platform::TFileStream f(dir / "big2.bin", platform::FileMode::Create);
         io.ReadStream(&f);
       }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackPair pair;
    pair.client().WriteBytes(c.prefix.data(), c.prefix.size());
    TIdIOHandlerHelper io(pair.server());
    try {
      c.read(io);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const ETcpError &e) {
      EXPECT_EQ(e.reason(), ETcpError::Reason::TooLarge) << e.what();
    }
    // The content was never waited for: the next bytes are still the peer's next value.
    TIdIOHandlerHelper(pair.client()).WriteInt64(9);
    // Only the prefix was consumed, so the following eight bytes form the whole number 9.
    EXPECT_EQ(io.ReadInt64(), 9);
  }
  // The target file was created by the row itself, but the refusal came before it was extended.
  EXPECT_EQ(std::filesystem::file_size(dir / "big2.bin"), 0u);
}

TEST(Wire, ASourceThatRunsDryBreaksTheTransferAndStillReportsTheEnd) {
  // A stream that claims more bytes than it yields.
  struct LyingStream : TMemoryStream {
    LyingStream() : TMemoryStream("abc") {}
    // WriteStream announces 10 bytes on this word, while the stream yields only the three of
    // "abc".
    int64_t GetSize() override { return 10; }
  } source;
  test::LoopbackPair pair;
  std::vector<int64_t> positions;
  try {
    TIdIOHandlerHelper(pair.client()).WriteStream(source, [&](int64_t, int64_t p) {
      positions.push_back(p);
    });
    FAIL();
  } catch (const ETcpError &e) {
    EXPECT_EQ(e.reason(), ETcpError::Reason::NoSourceData);
  }
  // The final 100 arrives although the transfer failed, so a progress display can close; it does
  // not mean success.
  EXPECT_EQ(positions.back(), 100);
  // Size 10 and three bytes of content have already left. The peer is still owed seven, so later
  // values on this connection would be taken for content.
  EXPECT_EQ(hex(readRaw(pair.server(), 11)), "00 00 00 00 00 00 00 0A 61 62 63");
}

TEST(Wire, FilesTravelWholeAndFailuresToOpenMoveNoByte) {
  test::TempDir dir;
  test::writeFile(dir / "in.txt", "file content");
  test::writeFile(dir / "plain", "x");
  test::LoopbackPair pair;
  TIdIOHandlerHelper client(pair.client()), server(pair.server());

  client.WriteFile(dir / "in.txt");
  server.ReadFile(dir / "out.txt");
  EXPECT_EQ(test::readFile(dir / "out.txt"), "file content");

  // Replacing an existing file.
  test::writeFile(dir / "out.txt", "a much longer old content");
  // The old content was longer than the 12 new bytes, so a target that was overwritten without
  // being cut would keep its tail.
  client.WriteFile(dir / "in.txt");
  server.ReadFile(dir / "out.txt");
  EXPECT_EQ(test::readFile(dir / "out.txt"), "file content");

  // The file is opened before the size is sent. A prefix sent too early would turn up in the raw
  // read at the end of this test.
  EXPECT_THROW(client.WriteFile(dir / "missing.txt"), platform::EFOpenError);
  client.WriteFile(dir / "in.txt");
  // A path through a regular file cannot be created; the Stream stays unread.
  EXPECT_THROW(server.ReadFile(dir / "plain" / "x.txt"), platform::EFCreateError);
  // 0x0C is 12, the length of "file content". It being next shows that neither the failed
  // WriteFile sent a byte nor the failed ReadFile took one.
  EXPECT_EQ(hex(readRaw(pair.server(), 8)), "00 00 00 00 00 00 00 0C") << "the size prefix is still waiting";
}

TEST(Wire, EncryptedStringsCarryNoPlainTextAndReadBack) {
  test::LoopbackPair pair;
  TIdIOHandlerHelper client(pair.client()), server(pair.server());
  client.WriteEncryptedString("SYSDBA-secret");
  // An encrypted string travels in the ordinary String frame, so ReadString fetches it
  // undecrypted.
  std::string onWire = TIdIOHandlerHelper(pair.server()).ReadString();
  EXPECT_EQ(onWire.find("secret"), std::string::npos);
  // An empty string would also pass the search above, so it is excluded separately.
  EXPECT_FALSE(onWire.empty());
  // The received text is sent back unchanged, so the client has to decrypt exactly what it wrote.
  server.WriteString(onWire);
  EXPECT_EQ(client.ReadEncryptedString(), "SYSDBA-secret");
}
