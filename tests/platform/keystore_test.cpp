/*
 * Exercises a store of typed values, addressed by hive, key path and value name and saved as a
 * readable text file. The fixture roots the store in a temporary folder; tests write through one
 * KeyStore object and often read through another, so what they compare has passed through the
 * file. Several changes can be gathered in a KeyStoreBatch and applied as one save. The remaining
 * tests cover failed saves, damaged files, default locations taken from the environment, and
 * writers in several threads and processes at once.
 */
#include "platform/KeyStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vesk::platform;
using vesk::test::TempDir;

namespace {

const char *kGuardianKey = "Software\\VESK Software\\VESKServiceGuardian";

class KeyStoreTest : public ::testing::Test {
protected:
  TempDir dir{"keystore"};
  // Gives the same root on each call, so further objects built from it open the same store.
  KeyStoreOptions options() const { return {dir / "root", {}}; }
  // Must stay below dir: members are built in order of declaration, and options() reads dir.
  KeyStore store{Hive::Machine, options()};
};

} // namespace

TEST_F(KeyStoreTest, TypedValuesSurviveAFreshObject) {
  // The length 6 is needed because the first byte is NUL, where a plain C string would end.
  const std::string bytes("\0\x01\xff\n\"x", 6);
  // Quotes, a line break, a tab and a control character must survive a format that keeps one value
  // per line.
  store.WriteString(kGuardianKey, "Name", "Wert mit \"Anführung\"\nund Zeile\t\x01");
  store.WriteExpandString(kGuardianKey, "Path", "%SystemRoot%\\x");
  store.WriteInt32(kGuardianKey, "State", -7);
  store.WriteInt64(kGuardianKey, "Big", INT64_MIN);
  store.WriteBinary(kGuardianKey, "Blob", bytes);
  // The empty name is the key's default value, which the file shows as "@".
  store.WriteString(kGuardianKey, "", "{DEFAULT}");
  // Quote, backslash and '=' also structure a line of the file, so the name has to be escaped like
  // a value.
  store.WriteString(kGuardianKey, "Name \"quoted\"\\ = x", "odd name");

  KeyStore again(Hive::Machine, options());
  EXPECT_EQ(again.ReadString(kGuardianKey, "Name"), "Wert mit \"Anführung\"\nund Zeile\t\x01");
  // Comes back as stored; reading does not replace %SystemRoot%.
  EXPECT_EQ(again.ReadString(kGuardianKey, "Path"), "%SystemRoot%\\x");
  EXPECT_EQ(again.ReadValue(kGuardianKey, "Path")->type, KeyValueType::ExpandString);
  EXPECT_EQ(again.ReadInt32(kGuardianKey, "State"), -7);
  EXPECT_EQ(again.ReadInt64(kGuardianKey, "Big"), INT64_MIN);
  EXPECT_EQ(again.ReadBinary(kGuardianKey, "Blob"), bytes);
  EXPECT_EQ(again.ReadString(kGuardianKey, ""), "{DEFAULT}");
  EXPECT_EQ(again.ReadString(kGuardianKey, "Name \"quoted\"\\ = x"), "odd name");
  // an admin can read the file: one section per key, one line per value
  const std::string text = vesk::test::readFile(again.DataFile());
  EXPECT_NE(text.find("[Software\\VESK Software\\VESKServiceGuardian]\n"), std::string::npos);
  // A dword is written as a signed decimal number, so -7 stays -7 and does not become 4294967289.
  EXPECT_NE(text.find("\"State\"=dword:-7\n"), std::string::npos);
  EXPECT_NE(text.find("@=string:\"{DEFAULT}\"\n"), std::string::npos);
}

TEST_F(KeyStoreTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  store.WriteInt32("Software\\VESK Software\\Scaling", "Größe", 130);
  // Either slash separates keys, and leading, trailing or doubled ones do not count. Case folding
  // goes character by character: Ö matches ö, but SS does not match ß.
  EXPECT_EQ(store.ReadInt32("software/vesk software/SCALING/", "GRÖSSE"),
            std::nullopt); // ß has no upper pair
  EXPECT_EQ(store.ReadInt32("/SOFTWARE\\vesk software//scaling", "gröSSe"), std::nullopt);
  EXPECT_EQ(store.ReadInt32("/SOFTWARE\\vesk software//scaling", "GRöße"), 130);
  // Overwrites the value but keeps the first spelling of its name, so one entry "Größe" remains.
  store.WriteInt32("SOFTWARE\\VESK SOFTWARE\\SCALING", "GRÖßE", 140); // same value, other case
  EXPECT_EQ(store.ValueNames("software\\vesk software\\scaling"), std::vector<std::string>{"Größe"});
  EXPECT_EQ(store.ReadInt32("Software\\VESK Software\\Scaling", "größe"), 140);
  EXPECT_EQ(store.SubKeyNames(""), std::vector<std::string>{"Software"});
  EXPECT_TRUE(store.KeyExists("SOFTWARE/vesk SOFTWARE"));
}

TEST_F(KeyStoreTest, EnumeratesSortedAndDeletes) {
  // Nothing is stored until Apply. "A\b" and "A\B\x" meet in the same key, which keeps the
  // spelling that came first.
  KeyStoreBatch batch;
  batch.Write("A\\b", "z", KeyValue::Int32(1)).Write("A\\b", "Y", KeyValue::Int32(2));
  batch.CreateKey("A\\c\\deep").CreateKey("A\\B\\x");
  store.Apply(batch);
  EXPECT_EQ(store.SubKeyNames("a"), (std::vector<std::string>{"b", "c"}));
  // "z" was written first and is still listed last.
  EXPECT_EQ(store.ValueNames("a\\b"), (std::vector<std::string>{"Y", "z"}));
  EXPECT_TRUE(store.KeyExists("a\\c\\deep"));

  // The result tells whether there was something to delete: true once, then false, and also false
  // for a missing key.
  EXPECT_TRUE(store.DeleteValue("a\\B", "Z"));
  EXPECT_FALSE(store.DeleteValue("a\\B", "Z"));
  EXPECT_FALSE(store.DeleteValue("missing", "Z"));
  EXPECT_TRUE(store.DeleteKey("A\\C")); // with its subkeys
  EXPECT_FALSE(store.KeyExists("a\\c\\deep"));
  EXPECT_FALSE(store.DeleteKey("A\\C"));
  EXPECT_EQ(store.SubKeyNames("a"), std::vector<std::string>{"b"});
  // A lone separator leaves only the root, which cannot be deleted.
  EXPECT_THROW(store.DeleteKey("\\"), EKeyStoreError);
  EXPECT_TRUE(store.SubKeyNames("nothing").empty());
  EXPECT_EQ(store.ReadString("nothing", "x"), std::nullopt);
}

TEST_F(KeyStoreTest, ReadingAnotherTypeRaises) {
  store.WriteInt32("K", "n", 5);
  store.WriteString("K", "s", "5");
  EXPECT_THROW(store.ReadString("K", "n"), EKeyStoreError);
  // There is no conversion between types, not even the lossless one from 32 to 64 bits, and the
  // text "5" is not parsed as a number.
  EXPECT_THROW(store.ReadInt64("K", "n"), EKeyStoreError);
  EXPECT_THROW(store.ReadInt32("K", "s"), EKeyStoreError);
  EXPECT_THROW(store.ReadBinary("K", "s"), EKeyStoreError);
  // 2 to the power of 40 is beyond the largest Int32, 2147483647. A KeyValue built by hand can
  // carry such a number, so WriteValue has to check the range.
  EXPECT_THROW(store.WriteValue("K", "big", KeyValue{KeyValueType::Int32, {}, int64_t(1) << 40}),
               EKeyStoreError);
  // A control character is refused in a key name, although a string value may hold one.
  EXPECT_THROW(store.WriteInt32("K\\bad\x01name", "n", 1), EKeyStoreError);
}

TEST_F(KeyStoreTest, AFailedSaveRaisesAndChangesNothing) {
  store.WriteString("K", "kept", "old");
  int writes = 0;
  KeyStoreOptions failing = options();
  // Stands in for the file writer: it counts the calls and fails each time. The store must turn
  // the runtime_error into its own EKeyStoreError.
  failing.writeFile = [&](const std::filesystem::path &, const std::string &, unsigned) {
    ++writes;
    throw std::runtime_error("disk full");
  };
  KeyStore refusing(Hive::Machine, failing);
  EXPECT_THROW(refusing.Apply(KeyStoreBatch().Write("K", "kept", KeyValue::String("new")).CreateKey("Other")),
               EKeyStoreError);
  EXPECT_EQ(writes, 1); // a batch is one save
  // Read through the other object on the same root: neither change of the failed batch has
  // arrived.
  EXPECT_EQ(store.ReadString("K", "kept"), "old");
  EXPECT_FALSE(store.KeyExists("Other"));

  // a real failure: the root lies below a regular file
  vesk::test::writeFile(dir / "file", "x");
  // The root cannot be created here, so writing raises, while reading merely finds no value.
  KeyStore blocked(Hive::User, KeyStoreOptions{dir / "file" / "root", {}});
  EXPECT_THROW(blocked.WriteInt32("K", "n", 1), EKeyStoreError);
  EXPECT_EQ(blocked.ReadInt32("K", "n"), std::nullopt);
}

TEST_F(KeyStoreTest, ADamagedFileRaisesWithItsLine) {
  store.WriteInt32("K", "n", 1);
  // The first two lines are valid; only the third has a dword that is not a number.
  vesk::test::writeFile(store.DataFile(), "[K]\n\"n\"=dword:1\n\"m\"=dword:x\n");
  try {
    // Asks for the intact value and must still raise, as one bad line makes the whole file
    // unreadable.
    store.ReadInt32("K", "n");
    FAIL();
  } catch (const EKeyStoreError &e) {
    EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
  }
  EXPECT_THROW(store.WriteInt32("K", "n", 2), EKeyStoreError); // never overwrites what it cannot read
  EXPECT_EQ(vesk::test::readFile(store.DataFile()), "[K]\n\"n\"=dword:1\n\"m\"=dword:x\n");
  // Comment lines and CRLF line ends are accepted. The same store object sees the replaced file,
  // so it does not go on using old contents.
  vesk::test::writeFile(store.DataFile(), "; comment\r\n[K]\r\n\"n\"=qword:9\r\n");
  EXPECT_EQ(store.ReadInt64("k", "N"), 9);
}

TEST_F(KeyStoreTest, HivesLiveWhereTheEnvironmentSays) {
  ::setenv("VESK_KEYSTORE_ROOT", (dir / "machine").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
  // VESK_KEYSTORE_ROOT is taken as it is, while XDG_CONFIG_HOME gets "vesk/keystore" appended;
  // without the latter, HOME/.config takes its place.
  EXPECT_EQ(KeyStore::DefaultRoot(Hive::Machine), dir / "machine");
  EXPECT_EQ(KeyStore::DefaultRoot(Hive::User), dir / "cfg" / "vesk" / "keystore");
  KeyStore user(Hive::User);
  user.WriteInt32("K", "n", 1);
  struct stat st {};
  ASSERT_EQ(::stat(user.DataFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The write to the user hive must not show up in the machine hive.
  EXPECT_FALSE(KeyStore(Hive::Machine).KeyExists("K"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  EXPECT_EQ(KeyStore::DefaultRoot(Hive::User), dir / "home" / ".config" / "vesk" / "keystore");
}

TEST_F(KeyStoreTest, ConcurrentWritersInProcessesAndThreadsLoseNothing) {
  constexpr int kProcesses = 3, kThreads = 3, kValues = 40;
  const char *key = "Software\\VESK Software\\Shared";
  store.WriteString(key, "seed", "1");
  std::vector<pid_t> children;
  // The children are forked before any thread starts, because a fork copies only the calling
  // thread and could leave locks held by the others locked forever in the child.
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so the fixture's destructors do not run a second time there.
    if (pid == 0) {
      int status = 0;
      try {
        KeyStore mine(Hive::Machine, options());
        for (int v = 0; v < kValues; ++v)
          mine.WriteInt32(key, "p" + std::to_string(p) + "_" + std::to_string(v), v);
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        // Every writer uses names of its own, so an update lost between load and save shows up as
        // a missing name. The threads share one object, whereas each child has its own.
        for (int v = 0; v < kValues; ++v)
          store.WriteInt32(key, "t" + std::to_string(t) + "_" + std::to_string(v), v);
      } catch (...) {
        ++failures;
      }
    });
  for (auto &th : threads)
    th.join();
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures.load(), 0);
  // One seed value plus (3 + 3) * 40 makes 241.
  EXPECT_EQ(store.ValueNames(key).size(), size_t(1 + (kProcesses + kThreads) * kValues));
  for (int p = 0; p < kProcesses; ++p)
    for (int v = 0; v < kValues; ++v)
      EXPECT_EQ(store.ReadInt32(key, "p" + std::to_string(p) + "_" + std::to_string(v)), v);
}
