// Archive benchmark: our split-volume packing (libzip, level 6, 750 MiB volumes) against Info-ZIP
// `zip -6`, and the in-place file encipherment against `openssl enc -aes-256-cbc -nopad`, on the
// same file in one run. Targets: packing within 10 % of zip, enciphering within 20 % of openssl.
// The peak resident size is printed after a quarter-size and a full-size run: it must not grow
// with the file.
//
// Usage: bench_archive [size in MiB, default 1024] [work folder, default the system temp folder]
#include "base/qv_Password_Tools.h"
#include "platform/ZipArchive.h"
#include "platform/ZipVolumes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Pages of records with repeating field patterns and random keys, roughly as compressible as a
// Firebird backup file.
void makeDatabaseLikeFile(const fs::path &file, uint64_t bytes) {
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + file.string());
  std::mt19937_64 rng(42);
  std::vector<char> page(1 << 20);
  for (uint64_t written = 0; written < bytes; written += page.size()) {
    for (size_t i = 0; i < page.size();) {
      const uint64_t r = rng();
      const int kind = static_cast<int>(r % 4);
      const size_t len = std::min<size_t>(page.size() - i, 16 + (r >> 8) % 48);
      for (size_t k = 0; k < len; ++k)
        page[i + k] = kind == 0   ? static_cast<char>(rng())
                      : kind == 1 ? '\0'
                                  : static_cast<char>('A' + (k + r) % 26);
      i += len;
    }
    std::fwrite(page.data(), 1, page.size(), f);
  }
  std::fclose(f);
}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

long peakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

double timeShell(const std::string &cmd) {
  const auto t = Clock::now();
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  return seconds(t);
}

double packOurs(const fs::path &file, const fs::path &zip) {
  vesk::platform::TZipWriteOptions o;
  o.CompressionLevel = 6;
  o.VolumeSize = 750ull << 20;
  const auto t = Clock::now();
  vesk::platform::TZipArchiveWriter w(zip, o);
  w.AddFile(file, file.filename().string());
  w.Close();
  return seconds(t);
}

double encipherOurs(const fs::path &file) {
  vesk::base::TRijndaelEncoder encoder(std::string(64, 'A'),
                                       std::make_shared<vesk::base::TSHA256HashClassProducer>());
  const auto t = Clock::now();
  encoder.EncodeFile(file, {});
  return seconds(t);
}

void removeSet(const fs::path &zip) {
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(zip.parent_path(), ec))
    if (e.path().stem() == zip.stem()) fs::remove(e.path(), ec);
}

} // namespace

int main(int argc, char **argv) {
  const uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const fs::path work = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "vesk-bench-archive";
  fs::create_directories(work);
  const fs::path data = work / "backup.gbk", zip = work / "ours.zip", theirs = work / "theirs.zip";
  try {
    makeDatabaseLikeFile(data, (mib / 4) << 20);
    packOurs(data, zip);
    removeSet(zip);
    const long quarterPeak = peakMiB();

    makeDatabaseLikeFile(data, mib << 20);
    const double ours = packOurs(data, zip);
    const long fullPeak = peakMiB();
    uint64_t packed = 0;
    for (const auto &v : vesk::platform::ZipVolumeFiles(zip))
      packed += fs::file_size(v);
    removeSet(zip);
    const double zipTime = timeShell("zip -q -6 '" + theirs.string() + "' '" + data.string() + "'");
    const uint64_t zipPacked = fs::file_size(theirs);
    fs::remove(theirs);

    const double sslTime = timeShell("openssl enc -aes-256-cbc -nopad -K " + std::string(64, 'A') + " -iv " +
                                     std::string(32, '0') + " -in '" + data.string() + "' -out '" +
                                     (work / "theirs.enc").string() + "'");
    fs::remove(work / "theirs.enc");
    const double enc = encipherOurs(data);

    std::printf("file: %llu MiB of database-like content\n", static_cast<unsigned long long>(mib));
    std::printf("packing level 6: ours %.2f s (%llu bytes), zip -6 %.2f s (%llu bytes), ratio %.3f (target "
                "<= 1.10)\n",
                ours, static_cast<unsigned long long>(packed), zipTime,
                static_cast<unsigned long long>(zipPacked), ours / zipTime);
    std::printf(
        "enciphering: ours %.2f s, openssl enc -aes-256-cbc -nopad %.2f s, ratio %.3f (target <= 1.20)\n",
        enc, sslTime, enc / sslTime);
    std::printf("peak resident size: %ld MiB after a %llu MiB file, %ld MiB after %llu MiB\n", quarterPeak,
                static_cast<unsigned long long>(mib / 4), fullPeak, static_cast<unsigned long long>(mib));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_archive: %s\n", e.what());
    fs::remove_all(work);
    return 1;
  }
  fs::remove_all(work);
  return 0;
}
