#pragma once
// Checks documents with an independent parser: the bytes a writer produced are handed to xmllint
// (libxml2-utils) as they are, so the document's declaration must name their encoding.

#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace vesk::test {

struct XmllintResult {
  int rc = -1;
  std::string out; // xmllint's standard output
  std::string err; // xmllint's messages
};

// options: xmllint's options before the file name, already quoted for the shell.
inline XmllintResult xmllintCp1252(const std::string &bytes, const std::string &options) {
  TempDir dir("vesk-xmllint");
  writeFile(dir / "cp1252.xml", bytes);
  const std::string cmd =
      "cd '" + dir.path().string() + "' && : >out && xmllint " + options + " cp1252.xml >out 2>err";
  const int status = std::system(cmd.c_str());
  XmllintResult result;
  result.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(dir / "out");
  result.err = readFile(dir / "err");
  return result;
}

} // namespace vesk::test
