// Figures of the maintenance protocol over loopback, in one run:
// - FileTransfer: a 1 GiB file fetched with command 15 and stored with command 16, against a copy
//   of the same file over loopback TCP by socat (one process listening and writing the file, one
//   reading and sending it), in paired runs (bench/Paired.h): each pair's ratio is protocol
//   throughput / socat throughput (goal: at least 0.9), printed as median and range; the counter
//   "rss_growth_MiB" is the server's memory growth over the transfers (flat). Both sides sync what
//   they receive: ours syncs every received file before it takes its name, so the socat copy is
//   followed by a sync of its file.
// - Concurrent51: 200 and 500 connections at once, each asking for the version (command 51), against
//   a server set up as the service sets up its own (the descriptor limit raised at start, no limit
//   of connections but half the descriptors); "served" must equal "connections".

#include "bench/Paired.h"
#include "platform/TcpServer.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/protocol/VESK_Maintenance.Service.TCPServer.h"
#include "service/VESK_Maintenance.Tools.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vesk;
using namespace vesk::service;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kFileSize = 1LL << 30;

long rssKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("vesk-bench-protocol-" + std::to_string(getpid()));
  Scratch() {
    fs::create_directories(dir);
    TGlobals::SetDSSettingsFile((dir / "DSSettings.dat").string());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path makeFile() {
    fs::path file = dir / "source.bin";
    if (fs::exists(file) && static_cast<int64_t>(fs::file_size(file)) == kFileSize) return file;
    platform::TFileStream out(file, platform::FileMode::Create);
    std::vector<uint8_t> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<uint8_t>(i * 31 + 7);
    for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(block.size()))
      out.WriteBuffer(block.data(), block.size());
    out.Close();
    return file;
  }
};

std::unique_ptr<platform::TTcpConnection> connect(uint16_t port) {
  auto c = platform::TTcpConnection::Connect("127.0.0.1", port);
  c->LargeStream = true;
  return c;
}

void startCommand(TIdIOHandlerHelper &io, int64_t command) {
  io.WriteSignature();
  if (io.ReadInt64() != CMD_OK) throw std::runtime_error("identity refused");
  io.WriteInt64(command);
  if (io.ReadInt64() != CMD_OK) throw std::runtime_error("command refused");
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// A loopback port that nobody listens on right now (taken by the system, then given back).
uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(a.sin_port);
}

// The baseline: socat receives into a file what a second socat reads from the source and sends, in
// blocks of 128 KiB as our transfers move them (socat's own default of 8 KiB would make it slow),
// then the received file is synced, as ours is.
double socatCopy(const fs::path &source, const fs::path &target) {
  const std::string port = std::to_string(freePort());
  return bench::timeShell("socat -u -b 131072 TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr OPEN:'" +
                          target.string() + "',creat,trunc & socat -u -b 131072 OPEN:'" + source.string() +
                          "',rdonly TCP:127.0.0.1:" + port + ",retry=200,interval=0.01; wait; sync '" +
                          target.string() + "'");
}

void BM_FileTransfer(benchmark::State &state) {
  Scratch scratch;
  fs::path source = scratch.makeFile();
  platform::TTcpServer server;
  server.OnExecute = [](platform::TTcpConnection &c) { TBackupServer_Session::ServeRequest(c); };
  server.Listen("127.0.0.1", 0);

  // One file through the protocol: half of fetching it (15) and storing it back (16).
  const bench::TimedRun protocol = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto c = connect(server.Port());
    TIdIOHandlerHelper io(*c);
    startCommand(io, 15); // server to client
    io.WriteString(source.string());
    io.ReadFile(scratch.dir / "fetched.bin");
    if (io.ReadInt64() != CMD_END || !io.ReadBoolean()) throw std::runtime_error("command 15 failed");
    startCommand(io, 16); // client to server
    io.WriteString((scratch.dir / "stored.bin").string());
    io.WriteFile(scratch.dir / "fetched.bin");
    if (io.ReadInt64() != CMD_END || !io.ReadBoolean()) throw std::runtime_error("command 16 failed");
    return seconds(std::chrono::steady_clock::now() - t0) / 2;
  };
  const bench::TimedRun plain = [&] {
    const double t = socatCopy(source, scratch.dir / "plain.bin");
    if (fs::file_size(scratch.dir / "plain.bin") != static_cast<uintmax_t>(kFileSize))
      throw std::runtime_error("socat copied the wrong size");
    return t;
  };
  bench::PairedRatios p;
  long rssBefore = 0, rssAfter = 0;
  for (auto _ : state) {
    rssBefore = rssKiB();
    // Times, so ours / theirs is the inverse of the throughput ratio.
    p = bench::runPairs(bench::pairsFromEnvironment(), protocol, plain, "protocol/socat");
    rssAfter = rssKiB();
  }
  bench::PairedRatios throughput = p;
  for (double &r : throughput.ratios)
    r = 1.0 / r;
  bench::printRow("transfer of 1 GiB, protocol throughput / socat throughput", throughput,
                  bench::Goal::AtLeast, 0.9);
  state.counters["ratio_median"] = throughput.median();
  state.counters["rss_growth_MiB"] = static_cast<double>(rssAfter - rssBefore) / 1024.0;
  if (fs::file_size(scratch.dir / "stored.bin") != static_cast<uintmax_t>(kFileSize))
    state.SkipWithError("stored file has the wrong size");
}
BENCHMARK(BM_FileTransfer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Concurrent51(benchmark::State &state) {
  Scratch scratch;
  platform::TTcpServer::RaiseDescriptorLimit();
  platform::TTcpServer server;
  server.MaxConnections = TTCPServerThread::MaxConnections;
  server.OnExecute = [](platform::TTcpConnection &c) { TBackupServer_Session::ServeRequest(c); };
  server.Listen("127.0.0.1", 0);
  const int connections = static_cast<int>(state.range(0));
  std::atomic<int> served{0};
  for (auto _ : state) {
    served = 0;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < connections; ++i)
      clients.emplace_back([&] {
        try {
          auto c = connect(server.Port());
          ++ready;
          while (!go)
            std::this_thread::yield();
          TIdIOHandlerHelper io(*c);
          startCommand(io, 51);
          if (io.ReadInt64() == CMD_END) {
            io.ReadString();
            ++served;
          }
        } catch (const std::exception &) {
          ++ready;
        }
      });
    while (ready < connections)
      std::this_thread::yield();
    go = true; // all connections are open at once before any asks
    for (auto &t : clients)
      t.join();
  }
  state.counters["connections"] = connections;
  state.counters["served"] = served.load();
  if (served != connections) state.SkipWithError("not every connection was served");
}
BENCHMARK(BM_Concurrent51)->Arg(200)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
