/*
 * Gives tests their scratch folders, file access and server settings. The server functions build
 * their structs from environment variables through requireEnv, so a missing one ends the call with
 * an exception and no half-filled struct comes back. File helpers instead record a test failure
 * and return, letting the test run on.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace vesk::test {

namespace fs = std::filesystem;

std::string uniqueName(const std::string &stem) {
  static std::atomic<unsigned> counter{0};
  // The counter separates calls within a process and the process id separates running processes;
  // the random part helps when an id is reused. Only that part is hexadecimal, as in
  // "db_4711_0_a3f29c".
  std::random_device rd;
  std::ostringstream out;
  out << stem << '_' << ::getpid() << '_' << counter++ << '_' << std::hex << (rd() & 0xffffff);
  return out.str();
}

TempDir::TempDir(const std::string &stem) {
  path_ = fs::temp_directory_path() / uniqueName(stem);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which would terminate the
  // program from a destructor.
  fs::remove_all(path_, ec);
}

std::string requireEnv(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << "environment variable " << name
                  << " is not set: run the tests through scripts/test, which starts the servers";
    // The recorded failure alone would let the test continue, so the exception stops the caller.
    throw std::runtime_error(std::string("missing environment variable ") + name);
  }
  return value;
}

std::string FirebirdServer::connectionString(const std::string &fileName) const {
  // Host "db", port 3050 and folder "/data" give "db/3050:/data/t.fdb" for "t.fdb".
  return host + "/" + std::to_string(port) + ":" + (dbDir / fileName).string();
}

FirebirdServer firebirdServer() {
  FirebirdServer s;
  s.host = requireEnv("VESK_FB_HOST");
  s.port = static_cast<uint16_t>(std::stoi(requireEnv("VESK_FB_PORT")));
  s.user = requireEnv("VESK_FB_USER");
  s.password = requireEnv("VESK_FB_PASSWORD");
  s.dbDir = requireEnv("VESK_FB_DBDIR");
  s.udfDir = requireEnv("VESK_FB_UDFDIR");
  return s;
}

SmtpServer smtpServer() {
  SmtpServer s;
  s.host = requireEnv("VESK_SMTP_HOST");
  s.plainPort = static_cast<uint16_t>(std::stoi(requireEnv("VESK_SMTP_PORT")));
  s.tlsPort = static_cast<uint16_t>(std::stoi(requireEnv("VESK_SMTP_TLS_PORT")));
  s.user = requireEnv("VESK_SMTP_USER");
  s.password = requireEnv("VESK_SMTP_PASSWORD");
  s.mailDir = requireEnv("VESK_SMTP_MAILDIR");
  s.caFile = requireEnv("VESK_SMTP_CAFILE");
  return s;
}

std::string readFile(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << file;
    return {};
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const fs::path &file, const std::string &content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  // A failed open also leaves the stream in a failed state, so this check covers it too.
  if (!out) ADD_FAILURE() << "cannot write " << file;
}

} // namespace vesk::test
