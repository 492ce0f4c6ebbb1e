// Figures of the maintenance protocol over loopback, in one run:
// - FileTransfer: a 1 GiB file fetched with command 15 and stored with command 16, against a plain
//   socket copy of the same file; the counter "ratio" is protocol throughput / plain throughput
//   (goal: at least 0.8), "rss_growth_MiB" the server's memory growth over the transfers (flat).
// - Concurrent51: 200 connections at once, each asking for the version (command 51); "served" must
//   equal "connections".

#include "platform/TcpServer.h"
#include "service/TDSServer_Information.h"
#include "service/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/VESK_Maintenance.Tools.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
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

void BM_FileTransfer(benchmark::State &state) {
  Scratch scratch;
  fs::path source = scratch.makeFile();
  platform::TTcpServer server;
  server.OnExecute = [](platform::TTcpConnection &c) { TBackupServer_Session::ServeRequest(c); };
  server.Listen("127.0.0.1", 0);

  // Plain copy: the same file in chunks over a raw socket into a file.
  platform::TTcpServer plain;
  plain.OnExecute = [&](platform::TTcpConnection &c) {
    platform::TFileStream in(source, platform::FileMode::OpenRead);
    std::vector<uint8_t> chunk(128 * 1024);
    while (size_t n = in.Read(chunk.data(), chunk.size()))
      c.WriteBytes(chunk.data(), n);
    c.Close();
  };
  plain.Listen("127.0.0.1", 0);

  double plainSec = 0, protoSec = 0;
  long rssBefore = 0, rssAfter = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      auto c = platform::TTcpConnection::Connect("127.0.0.1", plain.Port());
      platform::TFileStream out(scratch.dir / "plain.bin", platform::FileMode::Create);
      std::vector<uint8_t> chunk(128 * 1024);
      try {
        for (;;) {
          size_t n = c->ReadSome(chunk.data(), chunk.size());
          out.WriteBuffer(chunk.data(), n);
        }
      } catch (const platform::ETcpError &) {
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    rssBefore = rssKiB();
    {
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
    }
    auto t2 = std::chrono::steady_clock::now();
    rssAfter = rssKiB();
    plainSec += seconds(t1 - t0);
    protoSec += seconds(t2 - t1) / 2; // two transfers of the file
  }
  double plainRate = static_cast<double>(kFileSize) / plainSec,
         protoRate = static_cast<double>(kFileSize) / protoSec;
  state.counters["plain_MiB_s"] = plainRate / (1 << 20);
  state.counters["protocol_MiB_s"] = protoRate / (1 << 20);
  state.counters["ratio"] = protoRate / plainRate;
  state.counters["rss_growth_MiB"] = static_cast<double>(rssAfter - rssBefore) / 1024.0;
  if (fs::file_size(scratch.dir / "stored.bin") != static_cast<uintmax_t>(kFileSize))
    state.SkipWithError("stored file has the wrong size");
}
BENCHMARK(BM_FileTransfer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Concurrent51(benchmark::State &state) {
  Scratch scratch;
  platform::TTcpServer server;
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
BENCHMARK(BM_Concurrent51)->Arg(200)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
