#pragma once
// What the archive tests share: a runner for the independent archive tools (7-Zip, Info-ZIP) and
// the contents they pack. Header only.

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>

namespace vesk::test {

struct ShellResult {
  int rc;
  std::string out;
};

// Runs cmd through the shell and collects its output; errors: its standard error joins the output,
// otherwise it is dropped (for tools that write unpacked bytes to standard output).
inline ShellResult shell(const std::string &cmd, bool withErrors = true) {
  ShellResult r{-1, {}};
  FILE *p = ::popen((cmd + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return r;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::string quoted(const std::filesystem::path &p) {
  return "'" + p.string() + "'";
}

// Content that compresses somewhat, like database pages: repeated records with random fields.
inline std::string pageLike(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    s += "REC";
    for (int i = 0; i < 12; ++i)
      s.push_back(static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4));
    s.append(rng() % 24, '\0');
  }
  s.resize(size);
  return s;
}

// Content that does not compress.
inline std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char &c : s)
    c = static_cast<char>(rng());
  return s;
}

} // namespace vesk::test
