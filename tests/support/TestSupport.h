#pragma once
// Shared helpers of the test tree: temporary folders and the test servers' coordinates.
// A test that needs a server and finds no coordinates fails; it never skips.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vesk::test {

// A fresh folder below the system temporary folder, removed with everything in it on destruction.
class TempDir {
public:
  explicit TempDir(const std::string &stem = "vesk-test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Reads an environment variable; fails the current test (fatal) when it is unset or empty.
std::string requireEnv(const char *name);

struct FirebirdServer {
  std::string host;     // VESK_FB_HOST, 127.0.0.1
  uint16_t port = 3050; // VESK_FB_PORT
  std::string user;     // VESK_FB_USER
  std::string password; // VESK_FB_PASSWORD
  std::filesystem::path dbDir; // VESK_FB_DBDIR: a folder the server can write
  std::filesystem::path udfDir; // VESK_FB_UDFDIR: the server's restricted UDF folder
  // "host/port:path" for a database file in dbDir.
  std::string connectionString(const std::string &fileName) const;
};
// The test Firebird server from the environment that scripts/test sets.
FirebirdServer firebirdServer();

struct SmtpServer {
  std::string host;          // VESK_SMTP_HOST
  uint16_t plainPort = 0;    // VESK_SMTP_PORT (STARTTLS offered)
  uint16_t tlsPort = 0;      // VESK_SMTP_TLS_PORT (implicit TLS)
  std::string user;          // VESK_SMTP_USER
  std::string password;      // VESK_SMTP_PASSWORD
  std::filesystem::path mailDir; // VESK_SMTP_MAILDIR: every received message as a .eml file
  std::filesystem::path caFile;  // VESK_SMTP_CAFILE: certificate of the test server
};
SmtpServer smtpServer();

// A name unique in this process and across processes, for databases and files of one test.
std::string uniqueName(const std::string &stem);

// Reads a whole file; fails the test when it cannot be read.
std::string readFile(const std::filesystem::path &file);
void writeFile(const std::filesystem::path &file, const std::string &content);

} // namespace vesk::test
