// The toolbox's text, file, version and disk functions.
#include "base/ElfVersionRecord.h"
#include "base/VESK.Toolbox.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace vesk::base;
using vesk::test::TempDir;

// Checks the toolbox's helpers by calling them directly and comparing with exact expected values,
// mostly through small tables of input and result. The text, error and disk size cases need
// nothing but the call. The file, write access and version cases build their material in a fresh
// TempDir per test, so they share no files. The version test also needs objcopy and /bin/true on
// the machine, and the volume test takes the system's own statvfs answer as its reference.
TEST(Toolbox, Texts) {
  struct Trim {
    const char *text;
    int max;
    const char *ellipsis, *result;
  } trims[] = {{"abcdef", 6, "...", "abcdef"},
               {"abcdefg", 6, "...", "abc..."},
               {"abcdefg", 2, "...", "..."},
               {"äöüßÄÖÜ", 5, "…", "äöüß…"},
               {"", 0, "...", ""}};
  // The limit counts characters, not bytes, and includes the ellipsis: of the seven umlaut
  // characters with max 5, four stay and "…" is the fifth. Text that fits exactly is left alone.
  // With max 2 the three-character ellipsis is still returned whole, so the result can be longer
  // than the limit.
  for (const auto &t : trims)
    EXPECT_EQ(TToolbox::TrimText(t.text, t.max, t.ellipsis), t.result) << t.text;
  EXPECT_EQ(TToolbox::TrimText(std::string(1001, 'x'), 1000, "..."), std::string(997, 'x') + "...");

  // Each character of the second argument is a delimiter of its own, and two neighbouring
  // delimiters enclose an empty part that is kept. An empty text gives no part at all rather than
  // one empty part.
  EXPECT_EQ(TToolbox::SplitString("a;b,,c", ";,"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(TToolbox::SplitString("", ";"), std::vector<std::string>{});
  // Delimiters are matched as whole UTF-8 characters. "§" takes two bytes, so a split at single
  // bytes would give an extra empty part between "ä" and "b".
  EXPECT_EQ(TToolbox::SplitString("ä§b", "§"), (std::vector<std::string>{"ä", "b"}));
  EXPECT_TRUE(TToolbox::StringContainsAnyOf("name*.gbk", "?*"));
  EXPECT_FALSE(TToolbox::StringContainsAnyOf("name.gbk", "?*"));
  EXPECT_FALSE(TToolbox::StringContainsAnyOf("name.gbk", ""));

  const std::string a = TToolbox::ShortUID(), b = TToolbox::ShortUID();
  EXPECT_EQ(a.size(), 10u);
  EXPECT_NE(a, b);
  // The three characters that plain Base64 uses besides letters and digits must not occur in an
  // ID.
  EXPECT_EQ(a.find_first_of("+/="), std::string::npos);
}

TEST(Toolbox, ErrorMessages) {
  // The shell's texts: without trailing full stops and blanks.
  struct Shell {
    // Unsigned, because codes such as 0x80070005 do not fit into int32_t and a braced initialiser
    // would refuse the narrowing; the cast happens at the call.
    uint32_t code;
    const char *text;
  } shell[] = {
      {0x80070005u, "Zugriff verweigert"},
      {0, "Der Vorgang wurde erfolgreich beendet"},
      {0x80004005u, "Die Funktion kann nicht abgeschlossen werden"},
      {0x80070002u, "Das System kann die angegebene Datei nicht finden"},
      {0x80270000u, "Der Vorgang wurde vom Benutzer abgebrochen"},
      {0x80270002u, "Das Ziel ist ein Unterordner der Quelle"},
  };
  for (const auto &c : shell)
    EXPECT_EQ(TToolbox::ShellErrorMessage(static_cast<int32_t>(c.code)), c.text) << std::hex << c.code;
  // The system's texts as they stand; none for code 0.
  EXPECT_EQ(TToolbox::GetErrorMessage(0), "");
  // The same condition as 0x80070002 in the shell table, but here the closing full stop stays.
  EXPECT_EQ(TToolbox::GetErrorMessage(2), "Das System kann die angegebene Datei nicht finden.");
  EXPECT_EQ(TToolbox::GetErrorMessage(183),
            "Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist.");
  EXPECT_THROW(EToolboxException::RaiseIt("Fehler %d in %s", 7, std::string("x")), EToolboxException);
  // EXPECT_THROW discards the exception, so a second throw is caught to read its text. If this one
  // did not throw, the text check would be skipped silently; the line before covers that case.
  try {
    EToolboxException::RaiseIt("Fehler %d in %s", 7, std::string("x"));
  } catch (const EToolboxException &e) {
    EXPECT_STREQ(e.what(), "Fehler 7 in x");
  }
}

TEST(Toolbox, FilesAndFolders) {
  TempDir tmp("vesk-toolbox");
  vesk::test::writeFile(tmp / "f.bin", std::string(1234, 'f'));
  EXPECT_EQ(TToolbox::FileSize(tmp / "f.bin"), 1234u);
  // A folder and a missing path both give 0 without an exception, so a result of 0 does not tell
  // them from an empty file.
  EXPECT_EQ(TToolbox::FileSize(tmp.path()), 0u);
  EXPECT_EQ(TToolbox::FileSize(tmp / "missing"), 0u);

  struct Parent {
    const char *in, *out;
  } parents[] = {{"/var/lib/vesk", "/var/lib"},
                 {" /var/lib/vesk/ \t", "/var/lib"},
                 {"/var", "/"},
                 {"/", "/"},
                 {"name", ""},
                 {"rel/dir/", "rel"}};
  // Surrounding blanks and a trailing slash are dropped before the last part is cut off. The root
  // is its own parent, and a bare name has an empty one.
  for (const auto &p : parents)
    EXPECT_EQ(TToolbox::ParentFolder(p.in), p.out) << p.in;

  ::setenv("VESK_TOOLBOX_TEST", "value", 1);
  ::unsetenv("VESK_TOOLBOX_MISSING");
  EXPECT_EQ(TToolbox::ExpandEnvironmentVar("a%VESK_TOOLBOX_TEST%b"), "avalueb");
  // An unset variable keeps both percent signs, and the search goes on behind them: "x" stays
  // plain text and the second variable is still replaced. Taking the closing sign of the first as
  // an opening one would look for a variable named "x".
  EXPECT_EQ(TToolbox::ExpandEnvironmentVar("%VESK_TOOLBOX_MISSING%x%VESK_TOOLBOX_TEST%"),
            "%VESK_TOOLBOX_MISSING%xvalue");
  EXPECT_EQ(TToolbox::ExpandEnvironmentVar("100%"), "100%");
  EXPECT_EQ(TToolbox::ExpandEnvironmentVar("plain"), "plain");

  struct Size {
    int64_t bytes;
    uint8_t digits;
    const char *text;
  } sizes[] = {{0, 2, "0 B (0 Bytes)"},
               {1023, 2, "1023 B (1023 Bytes)"},
               {1024, 2, "1 kB (1024 Bytes)"},
               {1536, 2, "1,5 kB (1536 Bytes)"},
               {1536, 0, "2 kB (1536 Bytes)"},
               {1100000, 5, "1,049 MB (1100000 Bytes)"},
               {5ll << 40, 1, "5 TB (5497558138880 Bytes)"},
               {-5, 1, "-5 B (-5 Bytes)"}};
  // Units change at 1024, so 1023 stays in bytes, and the decimal sign is a comma. 1536 / 1024 is
  // 1.5, which becomes "1,5" with two digits and rounds to "2" with none. 1100000 / 1048576 is
  // about 1.04904, shown as "1,049" even with digits set to 5. Negative amounts stay in bytes.
  for (const auto &s : sizes)
    EXPECT_EQ(TToolbox::FormatDiskSpace(s.bytes, s.digits), s.text);
}

TEST(Toolbox, WriteAccessTestTouchesNothingThatIsThere) {
  TempDir tmp("vesk-toolbox");
  EXPECT_TRUE(TToolbox::FolderCheckWriteAccess(tmp.path()));
  // The check must leave nothing behind, and for a missing folder it must not create one either.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_FALSE(TToolbox::FolderCheckWriteAccess(tmp / "missing"));
  EXPECT_FALSE(fs::exists(tmp / "missing"));
  vesk::test::writeFile(tmp / "file", "x");
  EXPECT_FALSE(TToolbox::FolderCheckWriteAccess(tmp / "file")); // a path through a file

  // A link planted under the test name, and an existing file of that name.
  fs::create_directories(tmp / "planted");
  vesk::test::writeFile(tmp / "victim", "precious");
  fs::create_symlink(tmp / "victim", tmp / "planted" / std::string(TToolbox::WriteTestFileName));
  // The occupied name must not turn the answer into a no, nor may the check write through the
  // link: the target keeps its text and the link itself remains.
  EXPECT_TRUE(TToolbox::FolderCheckWriteAccess(tmp / "planted"));
  EXPECT_EQ(vesk::test::readFile(tmp / "victim"), "precious");
  EXPECT_TRUE(fs::is_symlink(tmp / "planted" / std::string(TToolbox::WriteTestFileName)));

  fs::create_directories(tmp / "taken");
  vesk::test::writeFile(tmp / "taken" / std::string(TToolbox::WriteTestFileName), "keep me");
  EXPECT_TRUE(TToolbox::FolderCheckWriteAccess(tmp / "taken"));
  EXPECT_EQ(vesk::test::readFile(tmp / "taken" / std::string(TToolbox::WriteTestFileName)), "keep me");
  // One entry means that only the old file is there: the check left no second file under another
  // name.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "taken"), fs::directory_iterator()), 1);
}

TEST(Toolbox, ComparesFilesByVersionThenDate) {
  TempDir tmp("vesk-toolbox");
  // Makes a runnable copy of /bin/true with the version record as its .vesk_version section. The
  // record file has to exist before objcopy runs, and the date is set last because writing the
  // copy would overwrite it.
  auto program = [&](const std::string &name, const std::string &version, int64_t mtime) {
    vesk::test::writeFile(tmp / (name + ".rec"), BuildVersionRecord({{"FileVersion", version}}));
    std::string cmd = "objcopy --add-section .vesk_version=" + (tmp / (name + ".rec")).string() +
                      " /bin/true " + (tmp / name).string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, (tmp / name).c_str(), t, 0);
    return tmp / name;
  };
  const auto v9 = program("v9", "1.0.0.9", 2000), v10 = program("v10", "1.0.0.10", 1000);
  const auto v10new = program("v10new", "1.0.0.10", 3000);
  const auto plain = tmp / "plain";
  fs::copy_file("/bin/true", plain);
  EXPECT_EQ(TToolbox::CompareFilesByVersionAndFileDate(v9, v9), 0);
  EXPECT_EQ(TToolbox::CompareFilesByVersionAndFileDate(v9, v10), -1) << "numbers, not texts";
  EXPECT_EQ(TToolbox::CompareFilesByVersionAndFileDate(v10, v9), 1);
  EXPECT_EQ(TToolbox::CompareFilesByVersionAndFileDate(v10, v10new), -1) << "same version: the date decides";
  // The second file has no record: it reads as 0.0.0.0, not as the version of the first.
  EXPECT_EQ(TToolbox::CompareFilesByVersionAndFileDate(v9, plain), 1);
  vesk::test::writeFile(tmp / "text",
                        "no executable, but long enough for a header .........................");
  // A file that is not an executable raises an error, unlike an executable without a record, which
  // merely counts as version zero.
  EXPECT_ANY_THROW(TToolbox::CompareFilesByVersionAndFileDate(v9, tmp / "text"));
}

TEST(Toolbox, DisksAndVolumes) {
  TempDir tmp("vesk-toolbox");
  vesk::test::writeFile(tmp / "f", "x");
  struct statvfs v;
  ASSERT_EQ(::statvfs(tmp.path().c_str(), &v), 0);
  uint64_t freeBytes = 0, total = 0;
  ASSERT_TRUE(TToolbox::VolumeFreeDiskSpace((tmp / "f").string(), freeBytes, total));
  EXPECT_EQ(total, static_cast<uint64_t>(v.f_blocks) * v.f_frsize);
  // Free space can change between two calls, so only the total is compared exactly.
  EXPECT_GT(freeBytes, 0u);
  // Cleared so that the value of the call before cannot pass for an answer of the next one.
  total = 0;
  EXPECT_TRUE(TToolbox::VolumeFreeDiskSpace((tmp / "no/such/folder/file").string(), freeBytes, total))
      << "the mount that holds the path answers";
  EXPECT_EQ(total, static_cast<uint64_t>(v.f_blocks) * v.f_frsize);
  EXPECT_THROW(TToolbox::VolumeFreeDiskSpace("", freeBytes, total), std::invalid_argument);

  // /proc has neither free nor total space, which makes the boundary exact.
  EXPECT_TRUE(TToolbox::CheckMinimalDiskSpace("/proc", 0));
  EXPECT_FALSE(TToolbox::CheckMinimalDiskSpace("/proc", 1));
  // Unlike VolumeFreeDiskSpace, which answers for the mount above a missing path, this gives 0.
  EXPECT_EQ(TToolbox::GetFreeDiskSpace((tmp / "missing").string()), 0u);
  EXPECT_EQ(TToolbox::GetTotalDiskSpace(tmp.path().string()), static_cast<uint64_t>(v.f_blocks) * v.f_frsize);
  EXPECT_FALSE(TToolbox::LogicalDiskDeviceID("/").empty());
  EXPECT_EQ(TToolbox::LogicalDiskDeviceID("/proc/"), "proc");
  // Only a mount point itself has an ID, with or without a trailing slash; a file on the volume
  // gives an empty text.
  EXPECT_EQ(TToolbox::LogicalDiskDeviceID((tmp / "f").string()), "");
}
