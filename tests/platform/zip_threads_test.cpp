// Archives deflated on one, two and eight threads hold the same content: 7-Zip, Info-ZIP and libzip
// unpack them to the input's bytes and CRC, plain, split and enciphered. A block that fails on a
// pool thread fails the archive and leaves no volume; the pool keeps the caller's nice value and
// reads no further ahead than its window.
#include "platform/ParallelDeflate.h"
#include "platform/ZipArchive.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace vesk::platform;
namespace fs = std::filesystem;
using namespace vesk::test;

namespace {

// Crosses a table of inputs with a table of layouts and thread counts, packs each pair through the
// writer and compares what outside tools and the project's own reader give back with the bytes
// held in memory. Two further tests reach into the compression through a block hook, one to make a
// block throw, the other to note the nice value of the thread that runs it. The hook is set by a
// free function and outlasts the archive it was meant for, so both tests hand over an empty one at
// the end.
uint32_t crcOf(const std::string &s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(s.data()), static_cast<uInt>(s.size())));
}

// The CRC that 7-Zip lists for the only entry of the archive.
std::string sevenZipCrc(const fs::path &zip, const std::string &password) {
  const ShellResult r = shell("7z l -slt -p" + password + " " + quoted(zip), false);
  // The leading line break ties the match to the start of a line; the pattern is 7 characters
  // long, and the 8 after it are the hex digits. Without a match the empty result cannot equal
  // hex8's eight digits, so the comparison fails.
  const size_t at = r.out.find("\nCRC = ");
  return at == std::string::npos ? std::string() : r.out.substr(at + 7, 8);
}

std::string hex8(uint32_t v) {
  // Eight digits and the terminator. Padding and capitals follow 7-Zip's listing: 0x1A2B becomes
  // 00001A2B.
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

struct Input {
  const char *label;
  size_t size;
  bool random;
};

// The sizes sit on the edges of the division into blocks: no data, less than a block, a block
// filled to the end, and a last block of a single byte.
const Input kInputs[] = {
    {"empty", 0, false},
    {"one byte", 1, false},
    {"exactly one block", kDeflateBlockSize, false},
    {"three blocks and one byte", 3 * kDeflateBlockSize + 1, false},
    {"incompressible", 2 * kDeflateBlockSize + 17, true},
};

struct Layout {
  const char *label;
  // 0 writes one unsplit archive.
  uint64_t volumeSize;
  std::string password;
  TZipEncryption encryption;
};

// The unenciphered rows name Aes256 too; with an empty password the test expects entries that are
// not encrypted.
const Layout kLayouts[] = {
    {"plain", 0, "", TZipEncryption::Aes256},
    {"split", 1 << 20, "", TZipEncryption::Aes256},
    {"AES", 0, "Gehe1m-Wort", TZipEncryption::Aes256},
    {"traditional", 0, "Gehe1m-Wort", TZipEncryption::Traditional},
    {"traditional, split", 1 << 20, "Gehe1m-Wort", TZipEncryption::Traditional},
};

} // namespace

// The entry takes the source's bare name. Exceptions from the writer pass through to the caller,
// which the failing-block test relies on.
std::vector<fs::path> pack(const fs::path &source, const fs::path &zip, const TZipWriteOptions &opt) {
  TZipArchiveWriter w(zip, opt);
  w.AddFile(source, source.filename().string());
  return w.Close();
}

TEST(ZipThreads, EveryThreadCountGivesTheSameContentToEveryReader) {
  TempDir dir;
  for (const Input &in : kInputs) {
    const std::string data = in.random ? randomBytes(in.size, 7) : pageLike(in.size, 3);
    const fs::path source = dir / "backup.gbk";
    writeFile(source, data);
    for (const Layout &layout : kLayouts) {
      // A split set needs content to spread over its volumes.
      if (layout.volumeSize != 0 && in.size < kDeflateBlockSize) continue;
      for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(std::string(in.label) + ", " + layout.label + ", " + std::to_string(threads) +
                     " threads");
        const fs::path out = dir / ("t" + std::to_string(threads));
        // The folder is named after the thread count alone and comes round again for the next
        // layout, so volumes of the previous one have to go first.
        fs::remove_all(out);
        fs::create_directories(out);
        const fs::path zip = out / "backup.zip";
        TZipWriteOptions opt;
        opt.Threads = threads;
        opt.VolumeSize = layout.volumeSize;
        opt.Password = layout.password;
        opt.Encryption = layout.encryption;
        const std::vector<fs::path> volumes = pack(source, zip, opt);
        // Page-like content may shrink into a single volume, so only random input must yield
        // several.
        if (layout.volumeSize != 0 && in.random) {
          EXPECT_GT(volumes.size(), 1u);
        }

        // An unenciphered archive gets a filler, because -p with nothing after it would leave
        // 7-Zip without a password to take.
        const std::string pw = layout.password.empty() ? "-" : layout.password;
        const ShellResult seven = shell("7z x -so -p" + pw + " " + quoted(zip), false);
        EXPECT_EQ(seven.rc, 0);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents in full; the
        // message gives the size instead.
        EXPECT_TRUE(seven.out == data) << "7-Zip unpacked " << seven.out.size() << " bytes";
        // WinZip AES entries carry an authentication code in place of the CRC; Info-ZIP cannot
        // decipher them.
        const bool aes = !layout.password.empty() && layout.encryption == TZipEncryption::Aes256;
        if (!aes) {
          EXPECT_EQ(sevenZipCrc(zip, pw), hex8(crcOf(data)));
        }
        if (layout.volumeSize == 0 && !aes) {
          // The quotes keep an empty password as an argument of its own; without them unzip would
          // take the archive's path for it.
          const ShellResult info = shell("unzip -p -P '" + layout.password + "' " + quoted(zip), false);
          EXPECT_EQ(info.rc, 0);
          EXPECT_TRUE(info.out == data) << "Info-ZIP unpacked " << info.out.size() << " bytes";
        }
        TZipArchiveReader reader(zip, layout.password); // libzip checks the CRC as it reads
        // An assertion that ends the test, because the next lines index entry 0.
        ASSERT_EQ(reader.Entries().size(), 1u);
        EXPECT_EQ(reader.Entries()[0].Size, data.size());
        EXPECT_EQ(reader.Entries()[0].Encrypted, !layout.password.empty());
        reader.Extract(0, out / "back.gbk");
        EXPECT_TRUE(readFile(out / "back.gbk") == data);
      }
    }
  }
}

TEST(ZipThreads, ABlockThatFailsOnAPoolThreadFailsTheArchiveAndLeavesNoVolume) {
  TempDir dir;
  const fs::path source = dir / "backup.gbk";
  // Six blocks, so index 3 exists and has other blocks on both sides of it.
  writeFile(source, pageLike(6 * kDeflateBlockSize, 5));
  fs::create_directories(dir / "out");
  const fs::path zip = dir / "out" / "backup.zip";
  SetDeflateBlockHook([](uint64_t index) {
    if (index == 3) throw std::runtime_error("block lost");
  });
  for (uint64_t volumeSize : {uint64_t{0}, uint64_t{1} << 20}) {
    TZipWriteOptions opt;
    opt.Threads = 8;
    opt.VolumeSize = volumeSize;
    opt.Password = "x";
    try {
      pack(source, zip, opt);
      // ADD_FAILURE does not return, so the second volume size is still tried and the hook is
      // still cleared below.
      ADD_FAILURE() << "packing succeeded";
    } catch (const EZipError &e) {
      // The hook throws a runtime_error on a pool thread; here it must arrive as an EZipError that
      // still carries the text.
      EXPECT_NE(std::string(e.what()).find("block lost"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
  SetDeflateBlockHook({});
}

TEST(ZipThreads, ThePoolTakesTheCallersNiceValueAndReadsAheadOnlyItsWindow) {
  const std::string data = pageLike(20 * kDeflateBlockSize, 9);
  // Outside the range of nice values (-20 to 19), so the final check fails if the hook does not
  // run at all.
  std::atomic<int> poolNice{-100};
  SetDeflateBlockHook([&](uint64_t) {
    errno = 0;
    // On Linux a thread id here yields the nice value of that one thread, which is the pool thread
    // running the hook.
    poolNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  });
  size_t readPos = 0;
  // A thread of its own takes the nice value of 7, because an unprivileged process may be unable
  // to lower it again and the test runner would keep it.
  std::thread caller([&] {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 7), 0);
    // Built only after setpriority, so that the pool's threads start from a caller that already
    // has the value 7.
    TParallelDeflate deflate(
        [&](void *out, size_t count) {
          // Gives a short count on the last piece and 0 once the data is used up, which marks the
          // end of the input.
          const size_t n = std::min(count, data.size() - readPos);
          std::memcpy(out, data.data() + readPos, n);
          readPos += n;
          return n;
        },
        6, 2);
    // One byte is enough to start the pool; with 20 blocks waiting, reading ahead without a limit
    // would show in readPos.
    char first;
    ASSERT_EQ(deflate.Read(&first, 1), 1u);
    // Two threads: four blocks in flight and one read ahead, then one more once the first is out.
    EXPECT_LE(readPos, 6 * kDeflateBlockSize);
    std::string stream(1, first);
    std::vector<char> buf(1 << 16);
    while (size_t n = deflate.Read(buf.data(), buf.size()))
      stream.append(buf.data(), n);
    // Checked after the loop has drained the stream, when size and CRC cover the whole input.
    EXPECT_TRUE(deflate.Complete());
    EXPECT_EQ(deflate.InputSize(), data.size());
    EXPECT_EQ(deflate.Crc(), crcOf(data));
    // The joined blocks are one raw deflate stream.
    std::string back(data.size(), '\0');
    z_stream z{};
    // Negative window bits select raw deflate, without zlib header or checksum, with a window of
    // 32 KiB.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef *>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef *>(back.data());
    z.avail_out = static_cast<uInt>(back.size());
    // One call is enough because the output buffer has the exact size of the input. Z_STREAM_END
    // shows that a final block was reached, and the empty input after it that this block is the
    // last thing in the stream.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
    inflateEnd(&z);
    EXPECT_TRUE(back == data);
  });
  caller.join();
  // The hook holds a reference to poolNice, so it must be gone before that variable is.
  SetDeflateBlockHook({});
  EXPECT_EQ(poolNice.load(), 7);
}
