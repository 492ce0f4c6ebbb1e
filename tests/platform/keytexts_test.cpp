/*
 * Checks key texts that are looked up by name in a file of name=value lines and generated when the
 * name is missing. A new value is stored before later calls see it, so other objects, threads and
 * processes on the same file get the same text. The tests follow this path from an absent file,
 * through one edited by hand, to several processes and threads asking at once. They also check
 * that files open to others or malformed are refused, with messages that do not reveal values.
 */
#include "platform/KeyTexts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vesk::platform;
using vesk::test::TempDir;

namespace {

// Gives 0 when the file cannot be examined, so a missing file never passes as 0600.
unsigned modeOf(const std::filesystem::path &file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// An empty string passes as well, so the length is checked separately.
bool isUpperHex(const std::string &s) {
  return s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

} // namespace

TEST(KeyTexts, MissingNamesGetAFreshValueThatIsKept) {
  TempDir dir;
  // The folder "etc" does not exist yet; the first GetKeyText has to create it along with the
  // file.
  const auto file = dir / "etc" / "keys.conf";
  KeyTexts keys(file);
  const std::string protocol = keys.GetKeyText("ProtocolKey", 32);
  EXPECT_EQ(protocol.size(), 32u);
  EXPECT_TRUE(isUpperHex(protocol)) << "not upper-case hex";
  EXPECT_EQ(modeOf(file), 0600u);
  // The length counts hex digits, not bytes, so odd numbers work too.
  const std::string odd = keys.GetKeyText("FieldKey", 7);
  EXPECT_EQ(odd.size(), 7u);
  EXPECT_NE(keys.GetKeyText("ArchiveKey", 32), protocol);
  EXPECT_EQ(KeyTexts(file).GetKeyText("ProtocolKey", 32), protocol);
  EXPECT_EQ(KeyTexts(file).GetKeyText("ProtocolKey", 64), protocol); // the stored value, as it is

  // an admin's own file: comments, blanks and spaces around names and values
  vesk::test::writeFile(file, "# keys of this installation\n\n  ProtocolKey = 00112233 \nOther=x");
  ::chmod(file.c_str(), 0600);
  // The blanks around name and value are dropped, and 8 characters come back although 32 were
  // asked for.
  EXPECT_EQ(keys.GetKeyText("ProtocolKey", 32), "00112233");
  const std::string added = keys.GetKeyText("NewKey", 16);
  const std::string text = vesk::test::readFile(file);
  // rfind from position 0 tests for a prefix. The file ended in "Other=x" without a line break, so
  // one must be added first; otherwise the new entry would run into that value.
  EXPECT_EQ(text.rfind("# keys of this installation\n\n  ProtocolKey = 00112233 \nOther=x\n", 0), 0u);
  EXPECT_NE(text.find("NewKey=" + added + "\n"), std::string::npos);
  // An empty name or one with '=' could not be read back from a name=value line, and a length of 0
  // would give no key.
  EXPECT_THROW(keys.GetKeyText("", 32), EKeyTextError);
  EXPECT_THROW(keys.GetKeyText("a=b", 32), EKeyTextError);
  EXPECT_THROW(keys.GetKeyText("x", 0), EKeyTextError);
}

TEST(KeyTexts, CreateMissingAddsOnlyTheNamesTheFileLacks) {
  TempDir dir;
  const auto file = dir / "keys.conf";
  vesk::test::writeFile(file, "# own\nprotocol=ABC\n");
  ::chmod(file.c_str(), 0600);
  KeyTexts keys(file);
  // "protocol" is already there with 3 characters; the wanted 64 must not lead to its replacement.
  const KeyTextDefinition wanted[] = {{"protocol", 64}, {"field", 32}, {"InternalUserPassword", 8}};
  keys.CreateMissing(wanted);
  const std::string text = vesk::test::readFile(file);
  EXPECT_EQ(text.rfind("# own\nprotocol=ABC\n", 0), 0u) << "kept as it was";
  // Asking for length 1 shows who made the value: had CreateMissing not stored it, one character
  // would come back, not 32.
  const std::string field = keys.GetKeyText("field", 1);
  EXPECT_EQ(field.size(), 32u);
  EXPECT_EQ(keys.GetKeyText("InternalUserPassword", 1).size(), 8u);
  keys.CreateMissing(wanted);
  EXPECT_EQ(vesk::test::readFile(file), text) << "a second call changes nothing";
  EXPECT_EQ(modeOf(file), 0600u);
  // The programs' own names are all among the deployment's.
  std::set<std::string> names;
  for (const KeyTextDefinition &d : DeploymentKeyTexts)
    names.insert(std::string(d.name));
  // The sets must be equal, so a name added to or removed from DeploymentKeyTexts has to be
  // changed here too.
  EXPECT_EQ(names, (std::set<std::string>{"protocol", "SettingsKey", "field", "InternalUserPassword"}));
}

TEST(KeyTexts, RefusesAFileOthersCanReadWithoutShowingValues) {
  TempDir dir;
  const auto file = dir / "keys.conf";
  vesk::test::writeFile(file, "ProtocolKey=SECRETVALUE\n");
  // Each mode lets someone besides the owner read: the group, all others, or both.
  for (const unsigned mode : {0640u, 0604u, 0644u}) {
    ::chmod(file.c_str(), mode);
    try {
      KeyTexts(file).GetKeyText("ProtocolKey", 32);
      FAIL() << mode;
    } catch (const EKeyTextError &e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("owner only"), std::string::npos) << what;
      EXPECT_EQ(what.find("SECRETVALUE"), std::string::npos);
    }
  }
  EXPECT_EQ(vesk::test::readFile(file), "ProtocolKey=SECRETVALUE\n"); // left as it was
  ::chmod(file.c_str(), 0400);
  // Read permission for the owner is enough here, since the name exists and nothing has to be
  // written.
  EXPECT_EQ(KeyTexts(file).GetKeyText("ProtocolKey", 32), "SECRETVALUE");

  // A line without '=' may be a bare key, so the message gives its number and not its text.
  vesk::test::writeFile(file, "SECRETVALUE\n");
  ::chmod(file.c_str(), 0600);
  try {
    KeyTexts(file).GetKeyText("ProtocolKey", 32);
    FAIL();
  } catch (const EKeyTextError &e) {
    EXPECT_EQ(std::string(e.what()).find("SECRETVALUE"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos);
  }
  vesk::test::writeFile(dir / "plain", "x");
  EXPECT_THROW(KeyTexts(dir / "plain" / "keys.conf").GetKeyText("ProtocolKey", 32), EKeyTextError);
}

TEST(KeyTexts, ConcurrentProcessesAndThreadsAgreeOnOneValue) {
  TempDir dir;
  const auto file = dir / "keys.conf";
  ::setenv("VESK_KEYFILE", file.c_str(), 1);
  EXPECT_EQ(KeyTexts::DefaultFile(), file);
  constexpr int kProcesses = 4, kThreads = 4;
  // Collects the children's values, one per line. At 33 bytes each write is below PIPE_BUF, so
  // lines from different processes do not mix.
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> children;
  // No file exists yet, so all the processes and threads compete to create it; the forks come
  // before the threads start.
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      try {
        const std::string v = GetKeyText("SharedKey", 32) + "\n";
        if (::write(results[1], v.data(), v.size()) != static_cast<ssize_t>(v.size())) code = 2;
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  // Sized beforehand, so each thread writes only its own element and needs no lock.
  std::vector<std::string> values(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { values[t] = GetKeyText("SharedKey", 32); });
  for (auto &th : threads)
    th.join();
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::close(results[1]);
  // The parent has closed its write end and the children have ended, so read returns 0 after the
  // last line; an open write end would make this loop block.
  std::string piped;
  char buffer[256];
  for (ssize_t n; (n = ::read(results[0], buffer, sizeof(buffer))) > 0;)
    piped.append(buffer, static_cast<size_t>(n));
  ::close(results[0]);
  std::set<std::string> distinct(values.begin(), values.end());
  for (size_t pos = 0, end; (end = piped.find('\n', pos)) != std::string::npos; pos = end + 1)
    distinct.insert(piped.substr(pos, end - pos));
  EXPECT_EQ(distinct.size(), 1u);
  // Exactly one line: no loser of the race has appended a second value.
  EXPECT_EQ(vesk::test::readFile(file), "SharedKey=" + *distinct.begin() + "\n");
}
