// An archive entry written from a stream as its bytes come, fed through one bounded buffer that a
// second reader shares: 7-Zip unpacks the entry to the stream's bytes and CRC, plain and split; the
// archive's name and comment decided after the data stand; a stream that fails, ends as failed or
// is refused in the end hook leaves no volume; the buffer never holds more than its capacity, and a
// side that fails stops the others instead of leaving them waiting.
#include "platform/StreamFanOut.h"
#include "platform/ZipArchive.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace vesk::platform;
namespace fs = std::filesystem;
using namespace vesk::test;

namespace {

std::string hex8(const std::string &s) {
  const auto crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(s.data()), static_cast<uInt>(s.size())));
  char b[9];
  std::snprintf(b, sizeof b, "%08X", crc);
  return b;
}

// Writes data into the buffer in pieces of step bytes on a thread of its own, then closes it (or
// stops it after failAfter bytes).
std::thread produce(TStreamFanOut &out, const std::string &data, size_t step, size_t failAfter = SIZE_MAX) {
  return std::thread([&out, &data, step, failAfter] {
    try {
      for (size_t at = 0; at < data.size(); at += step) {
        if (at >= failAfter) {
          out.Stop("Der Server hat die Sicherung abgebrochen");
          return;
        }
        out.Write(data.data() + at, std::min(step, data.size() - at));
      }
      out.Close();
    } catch (const EStreamStopped &) {
    }
  });
}

std::string readAll(TStreamFanOut &out, size_t reader) {
  std::string got;
  char buf[7000];
  for (size_t n; (n = out.Read(reader, buf, sizeof buf)) > 0;)
    got.append(buf, n);
  return got;
}

TEST(ZipStream, AStreamedEntryHoldsTheStreamsBytesPlainAndSplit) {
  const std::string data = pageLike(5 << 20, 7);
  struct Case {
    const char *name;
    int level;
    uint64_t volumeSize;
  };
  const Case cases[] = {{"deflated", 6, 0}, {"stored", 0, 0}, {"deflated, split", 1, 256 * 1024}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("vesk-zipstream");
    TStreamFanOut out(2, 64 * 1024);
    std::thread producer = produce(out, data, 10000);
    std::string second;
    std::thread reader([&] { second = readAll(out, 1); });
    TZipWriteOptions options;
    options.CompressionLevel = c.level;
    options.VolumeSize = c.volumeSize;
    options.Comment = "Name=vorher\r\n";
    uint64_t lastBytes = 0;
    options.BytesProgress = [&](uint64_t bytes) { lastBytes = bytes; };
    options.BeforeCommit = [&](std::string &comment, fs::path &zipName) {
      comment = "Name=nachher\r\n";
      zipName = dir / "final.zip";
    };
    TZipArchiveWriter writer(dir / "first.zip", options);
    writer.AddStream([&](void *d, size_t n) { return out.Read(0, d, n); }, "00000001.gbk", 0);
    const auto volumes = writer.Close();
    producer.join();
    reader.join();
    EXPECT_EQ(second, data);
    EXPECT_EQ(lastBytes, data.size());
    EXPECT_EQ(volumes.back(), dir / "final.zip");
    EXPECT_FALSE(fs::exists(dir / "first.zip"));
    EXPECT_EQ(c.volumeSize != 0, volumes.size() > 1);
    const ShellResult list = shell("7z l -slt " + quoted(dir / "final.zip"), false);
    EXPECT_NE(list.out.find("\nCRC = " + hex8(data)), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Name=nachher"), std::string::npos) << list.out;
    ASSERT_EQ(shell("cd " + quoted(dir.path()) + " && 7z x -y -bso0 final.zip").rc, 0);
    std::string unpacked;
    {
      FILE *f = std::fopen((dir / "00000001.gbk").c_str(), "rb");
      ASSERT_NE(f, nullptr);
      char buf[65536];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        unpacked.append(buf, n);
      std::fclose(f);
    }
    EXPECT_TRUE(unpacked == data);
  }
}

TEST(ZipStream, AFailedStreamLeavesNoVolume) {
  const std::string data = pageLike(3 << 20, 3);
  enum class Way { ProducerStops, InputRaises, HookRefuses };
  struct Case {
    const char *name;
    Way way;
  };
  const Case cases[] = {{"the producer stops the stream", Way::ProducerStops},
                        {"the input raises", Way::InputRaises},
                        {"the end hook refuses", Way::HookRefuses}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("vesk-zipstream");
    TStreamFanOut out(1, 32 * 1024);
    std::thread producer = produce(out, data, 4096, c.way == Way::ProducerStops ? 1 << 20 : SIZE_MAX);
    TZipWriteOptions options;
    options.VolumeSize = 128 * 1024;
    if (c.way == Way::HookRefuses)
      options.BeforeCommit = [](std::string &, fs::path &) { throw std::runtime_error("Abgebrochen"); };
    TZipArchiveWriter writer(dir / "set.zip", options);
    size_t taken = 0;
    writer.AddStream(
        [&](void *d, size_t n) {
          if (c.way == Way::InputRaises && taken > (1 << 20)) {
            out.Stop("Schreibfehler");
            throw std::runtime_error("Schreibfehler");
          }
          const size_t got = out.Read(0, d, n);
          taken += got;
          return got;
        },
        "00000001.gbk", 0);
    EXPECT_THROW(writer.Close(), EZipError);
    producer.join();
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// Files that are known only once the streamed entry is written (a part made after the backup) follow
// it in the same archive, plain and split, stored and deflated: 7-Zip lists them after the entry
// and unpacks every one to its bytes. A file after it that cannot be read fails the whole archive.
TEST(ZipStream, FilesKnownAfterTheStreamFollowItsEntry) {
  const std::string data = pageLike(2 << 20, 11);
  const std::string big = pageLike(700 * 1024, 12), small = "klein";
  struct Case {
    const char *name;
    int level;
    uint64_t volumeSize;
    bool missing; // a file named after the stream is not there
  };
  const Case cases[] = {{"deflated", 6, 0, false},
                        {"stored, split", 0, 256 * 1024, false},
                        {"deflated, split", 1, 256 * 1024, false},
                        {"a file after it is missing", 1, 256 * 1024, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("vesk-zipstream");
    TempDir part("vesk-zipstream-part");
    TStreamFanOut out(1, 64 * 1024);
    std::thread producer = produce(out, data, 10000);
    TZipWriteOptions options;
    options.CompressionLevel = c.level;
    options.VolumeSize = c.volumeSize;
    bool streamEnded = false;
    uint64_t lastBytes = 0;
    options.BytesProgress = [&](uint64_t bytes) { lastBytes = bytes; };
    options.FilesAfter = [&] {
      streamEnded = lastBytes == data.size();
      writeFile(part / "VYR_BACKUP.z01", big);
      if (!c.missing) writeFile(part / "VYR_BACKUP.zip", small);
      return std::vector<std::pair<fs::path, std::string>>{{part / "VYR_BACKUP.z01", "VYR_BACKUP.z01"},
                                                           {part / "VYR_BACKUP.zip", "VYR_BACKUP.zip"}};
    };
    options.BeforeCommit = [&](std::string &comment, fs::path &zipName) {
      comment = "VYR=True\r\n";
      zipName = dir / "final.zip";
    };
    TZipArchiveWriter writer(dir / "first.zip", options);
    writer.AddStream([&](void *d, size_t n) { return out.Read(0, d, n); }, "00000001.gbk", 0);
    if (c.missing) {
      EXPECT_THROW(writer.Close(), EZipFileFailure);
      producer.join();
      EXPECT_TRUE(fs::is_empty(dir.path()));
      continue;
    }
    const auto volumes = writer.Close();
    producer.join();
    EXPECT_TRUE(streamEnded);
    EXPECT_EQ(volumes.back(), dir / "final.zip");
    EXPECT_EQ(c.volumeSize != 0, volumes.size() > 1);
    const ShellResult list = shell("7z l -slt " + quoted(dir / "final.zip"), false);
    const size_t entry = list.out.find("Path = 00000001.gbk"), first = list.out.find("Path = VYR_BACKUP.z01"),
                 second = list.out.find("Path = VYR_BACKUP.zip");
    ASSERT_NE(second, std::string::npos) << list.out;
    EXPECT_LT(entry, first) << list.out;
    EXPECT_LT(first, second) << list.out;
    EXPECT_NE(list.out.find("VYR=True"), std::string::npos) << list.out;
    EXPECT_EQ(shell("7z t -bso0 " + quoted(dir / "final.zip")).rc, 0);
    const fs::path unpacked = dir / "x";
    ASSERT_EQ(shell("7z x -y -bso0 -o" + quoted(unpacked) + " " + quoted(dir / "final.zip")).rc, 0);
    EXPECT_TRUE(readFile(unpacked / "00000001.gbk") == data);
    EXPECT_TRUE(readFile(unpacked / "VYR_BACKUP.z01") == big);
    EXPECT_EQ(readFile(unpacked / "VYR_BACKUP.zip"), small);
    // The archive reads back through this layer too, entries in their order.
    TZipArchiveReader reader(dir / "final.zip");
    ASSERT_EQ(reader.Entries().size(), 3u);
    EXPECT_EQ(reader.Entries()[2].Name, "VYR_BACKUP.zip");
  }
}

// The writer never runs more than the capacity ahead of the slowest reader; a reader that leaves
// no longer holds it back, and a reader that stops the stream frees the writer and the other reader.
TEST(StreamFanOut, TheSlowestReaderSetsThePaceAndAStopFreesEveryone) {
  const std::string data = pageLike(1 << 20, 5);
  {
    TStreamFanOut out(2, 4096);
    std::atomic<uint64_t> slowRead{0};
    std::atomic<bool> overrun{false};
    std::thread producer = produce(out, data, 1000);
    std::string fast;
    std::thread fastReader([&] {
      char buf[3000];
      for (size_t n; (n = out.Read(0, buf, sizeof buf)) > 0;) {
        fast.append(buf, n);
        // The slow reader counts a piece only after taking it: one piece of slack.
        if (out.Written() > slowRead + 4096 + 512) overrun = true;
      }
    });
    std::string slow;
    char buf[512];
    for (size_t n; (n = out.Read(1, buf, sizeof buf)) > 0;) {
      slow.append(buf, n);
      slowRead += n;
    }
    producer.join();
    fastReader.join();
    EXPECT_FALSE(overrun);
    EXPECT_TRUE(fast == data);
    EXPECT_TRUE(slow == data);
  }
  {
    TStreamFanOut out(2, 4096);
    std::thread producer = produce(out, data, 1000);
    out.Leave(1); // the second reader gives up: the first still gets everything
    EXPECT_TRUE(readAll(out, 0) == data);
    producer.join();
  }
  {
    TStreamFanOut out(2, 4096);
    std::thread producer = produce(out, data, 1000);
    std::thread stopper([&] {
      char buf[100];
      out.Read(1, buf, sizeof buf);
      out.Stop("Die Prüfung ist fehlgeschlagen");
    });
    EXPECT_THROW(readAll(out, 0), EStreamStopped);
    producer.join();
    stopper.join();
    EXPECT_TRUE(out.Stopped());
  }
}

} // namespace
