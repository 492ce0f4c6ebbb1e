// The script engine's own memory for a large script: every operator new of this program is counted
// (the bytes the allocator hands out), and the peak over taking the script and splitting it into
// statements stays at most twice the script's size plus 32 MiB. The script text the caller holds
// is made before the count starts. No server: the run stops after splitting ("No Database
// assigned"), where the engine holds the most.
#include "firebird/IBSQLScript.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<int64_t> inUse{0}, peak{0};

void *counted(size_t n) {
  void *p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  const int64_t now = inUse += int64_t(::malloc_usable_size(p));
  for (int64_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return p;
}

void release(void *p) {
  if (!p) return;
  inUse -= int64_t(::malloc_usable_size(p));
  std::free(p);
}

} // namespace

void *operator new(size_t n) {
  return counted(n);
}
void *operator new[](size_t n) {
  return counted(n);
}
void operator delete(void *p) noexcept {
  release(p);
}
void operator delete[](void *p) noexcept {
  release(p);
}
void operator delete(void *p, size_t) noexcept {
  release(p);
}
void operator delete[](void *p, size_t) noexcept {
  release(p);
}

namespace {

using namespace vesk::firebird;

TEST(SQLScriptMemory, ALargeScriptIsHeldInAtMostTwiceItsSizePlus32MiB) {
  // 24 MiB of INSERTs of about 120 bytes a line, with a SET TERM block among them.
  std::string text =
      "CREATE TABLE KUNDE (ID INTEGER, NAME VARCHAR(60), ORT VARCHAR(40), BETRAG NUMERIC(15,2));\r\n"
      "SET TERM ^ ;\r\nCREATE PROCEDURE P AS\r\nBEGIN\r\n  EXIT;\r\nEND^\r\nSET TERM ; ^\r\n";
  int lines = 0;
  while (text.size() < (24u << 20)) {
    ++lines;
    text += "INSERT INTO KUNDE (ID, NAME, ORT, BETRAG) VALUES (" + std::to_string(lines) + ", 'Kunde " +
            std::to_string(lines) + "; Zweigstelle Nord', 'Ort " + std::to_string(lines % 97) +
            "', 12.5);\r\n";
  }
  const int64_t before = inUse.load();
  peak = before;
  int reports = 0;
  {
    vesk::base::TComponentPtr<TIBSQLScript> e{vesk::base::NewComponent<TIBSQLScript>(nullptr)};
    e->SilentExceptions = true;
    e->OnISQLException = [&](TISQLExceptionCode, int, const std::string &, const std::string &) {
      ++reports;
    };
    e->SetScriptText(text);
    e->ExecScriptPure();
    EXPECT_EQ(e->Statements(), lines + 2);
  }
  EXPECT_EQ(reports, 1); // "No Database assigned"
  const double held = double(peak.load() - before), size = double(text.size());
  std::printf("script %.1f MiB, engine peak %.1f MiB (%.2f times the script)\n", size / 1048576.0,
              held / 1048576.0, held / size);
  EXPECT_LE(held, 2 * size + 32.0 * 1048576.0);
}

} // namespace
