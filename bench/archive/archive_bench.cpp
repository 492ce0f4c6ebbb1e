// Archive benchmark, on the same file in one run, each row in paired runs (bench/Paired.h):
// - packing alone (level 6, 750 MiB volumes, deflated on every core the process may use) against
//   `pigz -6` on the same cores (goal: at most 1.15) and against Info-ZIP `zip -6` (goal: at most
//   0.25 on eight cores);
// - the in-place file encipherment against `openssl enc -aes-256-cbc -nopad` (goal: at most 1.20).
// Every side syncs its output. The process keeps to the first N cores it may use (default 8), and
// so do the tools it starts. The peak resident size is printed after a quarter-size and a full-size
// file: it must not grow with the file.
//
// Usage: bench_archive [size in MiB, default 1024] [work folder, default the system temp folder]
//                      [cores, default 8]      BENCH_PAIRS: measured pairs (at least 5)
#include "base/qv_Password_Tools.h"
#include "bench/Paired.h"
#include "platform/ParallelDeflate.h"
#include "platform/ZipArchive.h"
#include "platform/ZipVolumes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vesk::bench;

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

long peakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Keeps this process (and the tools it starts) on the first `cores` processors it may use, so that
// our pool and pigz run on the same cores.
unsigned pinToCores(unsigned cores) {
  cpu_set_t allowed, pinned;
  CPU_ZERO(&pinned);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) throw std::runtime_error("sched_getaffinity");
  unsigned taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &pinned), ++taken;
  if (::sched_setaffinity(0, sizeof pinned, &pinned) != 0) throw std::runtime_error("sched_setaffinity");
  return vesk::platform::ProcessCoreCount();
}

// Packs into 750 MiB volumes as the backup does, on every core the process may use; the volumes
// are synced to disk before Close returns.
double packOurs(const fs::path &file, const fs::path &zip) {
  vesk::platform::TZipWriteOptions o;
  o.CompressionLevel = 6;
  o.VolumeSize = 750ull << 20;
  const auto t = Clock::now();
  vesk::platform::TZipArchiveWriter w(zip, o);
  w.AddFile(file, file.filename().string());
  w.Close();
  return secondsSince(t);
}

double encipherOurs(const fs::path &file) {
  vesk::base::TRijndaelEncoder encoder(std::string(64, 'A'),
                                       std::make_shared<vesk::base::TSHA256HashClassProducer>());
  const auto t = Clock::now();
  encoder.EncodeFile(file, {});
  return secondsSince(t);
}

void removeSet(const fs::path &zip) {
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(zip.parent_path(), ec))
    if (e.path().stem() == zip.stem()) fs::remove(e.path(), ec);
}

uint64_t setBytes(const fs::path &zip) {
  uint64_t packed = 0;
  for (const auto &v : vesk::platform::ZipVolumeFiles(zip))
    packed += fs::file_size(v);
  return packed;
}

} // namespace

int main(int argc, char **argv) {
  const uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const fs::path work = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "vesk-bench-archive";
  const unsigned wanted = argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : 8;
  fs::create_directories(work);
  const fs::path data = work / "backup.gbk", zip = work / "ours.zip", theirs = work / "theirs";
  const std::string sq = "'";
  try {
    const unsigned cores = pinToCores(wanted);
    const int pairs = pairsFromEnvironment();
    makeDatabaseLikeFile(data, (mib / 4) << 20);
    packOurs(data, zip);
    removeSet(zip);
    const long quarterPeak = peakMiB();

    makeDatabaseLikeFile(data, mib << 20);
    packOurs(data, zip);
    removeSet(zip);
    const long fullPeak = peakMiB();
    std::printf("file: %llu MiB of database-like content; %u cores; %d pairs after a warm-up each\n",
                static_cast<unsigned long long>(mib), cores, pairs);
    uint64_t ourBytes = 0, pigzBytes = 0, zipBytes = 0;
    const TimedRun ours = [&] {
      removeSet(zip);
      const double t = packOurs(data, zip);
      ourBytes = setBytes(zip);
      return t;
    };
    // The tools' outputs are synced as our volumes are.
    const TimedRun pigz = [&] {
      fs::remove(theirs);
      const double t = timeShell("pigz -6 -p " + std::to_string(cores) + " -c " + sq + data.string() + sq +
                                 " > " + sq + theirs.string() + sq + " && sync " + sq + theirs.string() + sq);
      pigzBytes = fs::file_size(theirs);
      return t;
    };
    const TimedRun zip6 = [&] {
      fs::remove(theirs);
      const double t = timeShell("zip -q -6 " + sq + theirs.string() + ".zip" + sq + " " + sq +
                                 data.string() + sq + " && sync " + sq + theirs.string() + ".zip" + sq);
      zipBytes = fs::file_size(theirs.string() + ".zip");
      fs::remove(theirs.string() + ".zip");
      return t;
    };
    const PairedRatios vsPigz = runPairs(pairs, ours, pigz, "pack/pigz");
    const PairedRatios vsZip = runPairs(pairs, ours, zip6, "pack/zip");
    removeSet(zip);
    fs::remove(theirs);

    const TimedRun encipher = [&] { return encipherOurs(data); };
    const TimedRun openssl = [&] {
      const fs::path out = work / "theirs.enc";
      const double t = timeShell("openssl enc -aes-256-cbc -nopad -K " + std::string(64, 'A') + " -iv " +
                                 std::string(32, '0') + " -in " + sq + data.string() + sq + " -out " + sq +
                                 out.string() + sq + " && sync " + sq + out.string() + sq);
      fs::remove(out);
      return t;
    };
    const PairedRatios vsSsl = runPairs(pairs, encipher, openssl, "encipher/openssl");

    std::printf("sizes: ours %llu bytes, pigz -6 %llu bytes, zip -6 %llu bytes\n",
                static_cast<unsigned long long>(ourBytes), static_cast<unsigned long long>(pigzBytes),
                static_cast<unsigned long long>(zipBytes));
    printRow("packing level 6 on " + std::to_string(cores) + " cores, ours / pigz -6 -p " +
                 std::to_string(cores),
             vsPigz, Goal::AtMost, 1.15);
    printRow("packing level 6 on " + std::to_string(cores) + " cores, ours / zip -6 (goal for eight cores)",
             vsZip, Goal::AtMost, 0.25);
    printRow("enciphering, ours / openssl enc -aes-256-cbc -nopad", vsSsl, Goal::AtMost, 1.20);
    std::printf("peak resident size: %ld MiB after a %llu MiB file, %ld MiB after %llu MiB (goal: flat)\n",
                quarterPeak, static_cast<unsigned long long>(mib / 4), fullPeak,
                static_cast<unsigned long long>(mib));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_archive: %s\n", e.what());
    fs::remove_all(work);
    return 1;
  }
  fs::remove_all(work);
  return 0;
}
