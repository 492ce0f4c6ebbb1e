#include "base/qv_VersionInfo.h"
#include "base/xProcs.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VersionedCopy.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk::base;
namespace fs = std::filesystem;
using vesk::test::readFile;
using vesk::test::writeFile;

namespace {

// "<folder>/{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}/" in upper-case hexadecimal.
bool isGuidFolder(const std::string &path) {
  if (path.size() < 40 || path.back() != '/') return false;
  const std::string guid = path.substr(path.size() - 39, 38);
  if (path[path.size() - 40] != '/' || guid.front() != '{' || guid.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? guid[i] != '-' : !std::isxdigit(static_cast<unsigned char>(guid[i])) || std::islower(guid[i]))
      return false;
  }
  return true;
}

std::string env(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

// Runs this test program again with one child test and the given environment; returns its report.
std::map<std::string, std::string>
runChild(const std::string &test, const std::vector<std::string> &environment, const fs::path &report) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<std::string> args{"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=XProcsChild.DISABLED_" + test};
    std::vector<char *> argv, envp;
    for (auto &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = environment;
    envCopy.push_back("VESK_XPROCS_REPORT=" + report.string());
    for (auto &e : envCopy)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve("/proc/self/exe", argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::map<std::string, std::string> values;
  std::ifstream in(report);
  std::string line;
  while (std::getline(in, line))
    values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  return values;
}

bool inChild() {
  return !env("VESK_XPROCS_REPORT").empty();
}

void report(const std::map<std::string, std::string> &values) {
  std::ofstream out(env("VESK_XPROCS_REPORT"));
  for (const auto &[k, v] : values)
    out << k << '=' << v << '\n';
}

std::string asan() {
  return "ASAN_OPTIONS=" + env("ASAN_OPTIONS");
}

} // namespace

// --- run only as child processes of the tests below (disabled in a normal run)

TEST(XProcsChild, DISABLED_ProcessFolder) {
  ASSERT_TRUE(inChild());
  std::map<std::string, std::string> values{{"ORIGIN_TEMP_AT_START", env("ORIGIN_TEMP")}};
  TApplicationParamList &params = ApplicationParams();
  values["TEMP"] = env("TEMP");
  values["TMP"] = env("TMP");
  values["ORIGIN"] = params.TempFolderOrigin();
  values["NEWFILE"] = NewTempFileName(".dat", false, false);
  values["EXPAND_TMP"] = ExpandEnvironmentPath("%TMP%");
  report(values);
}

TEST(XProcsChild, DISABLED_TempParameter) {
  ASSERT_TRUE(inChild());
  ASSERT_EQ(::chdir(env("VESK_XPROCS_CWD").c_str()), 0);
  TApplicationParamList params({"/opt/vesk/VESK_Maintenance_Service", "/TEMP:" + env("VESK_XPROCS_TEMP")});
  report({{"TEMP", env("TEMP")}});
}

// --- parent tests

TEST(XProcs, OriginAndProcessFolderPerProcess) {
  vesk::test::TempDir dir("vesk-xprocs");
  const std::string tmp = dir.path().string();
  const auto first = runChild("ProcessFolder", {"TMP=" + tmp, asan()}, dir / "first.txt");
  EXPECT_EQ(first.at("ORIGIN_TEMP_AT_START"), tmp);
  EXPECT_EQ(first.at("ORIGIN"), tmp);
  EXPECT_TRUE(isGuidFolder(first.at("TEMP"))) << first.at("TEMP");
  EXPECT_EQ(first.at("TEMP").rfind(tmp + "/{", 0), 0u);
  EXPECT_EQ(first.at("TMP"), first.at("TEMP"));
  EXPECT_EQ(fs::path(first.at("NEWFILE")).parent_path().string() + "/", first.at("TEMP"));
  EXPECT_FALSE(fs::exists(first.at("TEMP"))) << "the process folder is deleted at exit";

  // A child of that process inherits ORIGIN_TEMP and TMP pointing at its parent's folder: its own
  // folder lies beside the parent's, not inside.
  fs::create_directories(first.at("TEMP"));
  const auto second = runChild("ProcessFolder", {"ORIGIN_TEMP=" + tmp, "TMP=" + first.at("TEMP"), asan()},
                               dir / "second.txt");
  EXPECT_EQ(second.at("ORIGIN"), tmp);
  EXPECT_EQ(second.at("TEMP").rfind(tmp + "/{", 0), 0u);
  EXPECT_NE(second.at("TEMP"), first.at("TEMP"));
}

TEST(XProcs, WithoutTmpTheSystemFolderIsUsed) {
  vesk::test::TempDir dir("vesk-xprocs");
  const auto values = runChild("ProcessFolder", {"TMPDIR=" + dir.path().string(), asan()}, dir / "r.txt");
  EXPECT_EQ(values.at("ORIGIN_TEMP_AT_START"), dir.path().string());
  EXPECT_EQ(values.at("TEMP").rfind(dir.path().string() + "/{", 0), 0u);
  EXPECT_EQ(values.at("EXPAND_TMP"), values.at("TEMP"));
  const auto plain = runChild("ProcessFolder", {asan()}, dir / "r2.txt");
  EXPECT_EQ(plain.at("ORIGIN_TEMP_AT_START"), "/tmp");
  EXPECT_EQ(plain.at("TEMP").find('%'), std::string::npos);
}

TEST(XProcs, TempParameterMustBeAnAbsoluteFolder) {
  vesk::test::TempDir dir("vesk-xprocs");
  const std::string tmp = (dir / "origin").string(), work = (dir / "work").string();
  fs::create_directories(tmp);
  fs::create_directories(work);
  const std::string absolute = (dir / "chosen").string();
  struct Case {
    std::string value, expectedBase;
  } cases[] = {{"C:\\X", tmp}, {"relative/dir", tmp}, {"\"C:\\Quoted\"", tmp}, {absolute, absolute}};
  int n = 0;
  for (const auto &c : cases) {
    const auto values = runChild(
        "TempParameter", {"TMP=" + tmp, "VESK_XPROCS_CWD=" + work, "VESK_XPROCS_TEMP=" + c.value, asan()},
        dir / ("r" + std::to_string(n++) + ".txt"));
    EXPECT_EQ(values.at("TEMP").rfind(c.expectedBase + "/{", 0), 0u)
        << c.value << " -> " << values.at("TEMP");
    EXPECT_TRUE(isGuidFolder(values.at("TEMP"))) << values.at("TEMP");
  }
  EXPECT_TRUE(fs::is_empty(work)) << "nothing is made relative to the working folder";
}

TEST(XProcs, ExpandEnvironmentPath) {
  ::setenv("VESK_TEST_VAR", "/data", 1);
  EXPECT_EQ(ExpandEnvironmentPath("  \"%VESK_TEST_VAR%/x\"  "), "/data/x");
  EXPECT_EQ(ExpandEnvironmentPath("%VESK_UNKNOWN_VAR%/x"), "%VESK_UNKNOWN_VAR%/x");
  EXPECT_EQ(ExpandEnvironmentPath("a%b"), "a%b");
  EXPECT_EQ(ExpandEnvironmentPath("\""), "\"");
  EXPECT_EQ(ExpandEnvironmentPath(" plain "), "plain");
  ::unsetenv("VESK_TEST_VAR");
}

class ParamList : public ::testing::Test {
protected:
  vesk::test::TempDir dir{"vesk-params"};
  std::string program() const { return (dir / "VESK_Maintenance_Service").string(); }
};

TEST_F(ParamList, CommandLineBeforeIniSection) {
  writeFile(dir / "VESK_Maintenance_Service.INI", "/BEFORE:1\r\n[other]\r\n/OTHER:1\r\n[startparams]\r\n"
                                                  "  /TEMP:D:\\Y  \r\n\r\n/Label:Mixed Case Text\r\n"
                                                  "  [Other]\r\n/INDENTED:1\r\n[Next]\r\n/AFTER:1\r\n");
  TApplicationParamList list(
      {program(), "/temp:C:\\X", "-DEBUG", "/$SECRET:s3", "/DB_PASSWORD:pw", "COUNT=5"});
  EXPECT_EQ(list.GetParamValue("TEMP"), "C:\\X");
  EXPECT_EQ(list.GetParamValue("LABEL"), "Mixed Case Text");
  EXPECT_TRUE(list.GetCheckParam("LABEL"));
  EXPECT_EQ(list.GetParamValue("INDENTED"), "1"); // an indented header opens no section
  for (const char *absent : {"BEFORE", "OTHER", "AFTER"})
    EXPECT_EQ(list.GetParamValue(absent), "") << absent;
  for (const char *flag : {"debug", "COUNT", "temp"})
    EXPECT_TRUE(list.GetCheckParam(flag)) << flag;
  EXPECT_FALSE(list.GetCheckParam("DEBU"));
  EXPECT_EQ(list.GetParamValue("$SECRET"), "s3");
  EXPECT_EQ(list.Count(), 10); // the indented "[Other]" is an entry itself
}

TEST_F(ParamList, NamedIniFileAndValues) {
  writeFile(dir / "other.ini", "[STARTPARAMS]\n/NUMBER: 42 \n/BAD:4x\n");
  writeFile(dir / "VESK_Maintenance_Service.INI", "[STARTPARAMS]\n/NUMBER:1\n");
  TApplicationParamList list({program(), "/INIFILE:" + (dir / "other.ini").string(), "/EMPTY:"});
  EXPECT_EQ(list.GetParamValueInt("NUMBER"), 42);
  EXPECT_EQ(list.GetParamValueInt("EMPTY"), -1);
  EXPECT_EQ(list.GetParamValueInt("MISSING"), -1);
  EXPECT_THROW(list.GetParamValueInt("BAD"), EConvertError);
  EXPECT_EQ(std::string(list.GetParamValue(std::string(1, 'X')).size(), 'x'), "");
}

TEST_F(ParamList, EditingEntries) {
  TApplicationParamList list({"/PROG:" + program(), "/A:1"});
  list.DeleteParam("PROG");
  EXPECT_EQ(list.Count(), 2);
  list.DeleteParam("a");
  EXPECT_EQ(list.Count(), 1);
  list.SetParamValue(" new ", " v ");
  EXPECT_EQ(list.Strings(1), "/NEW:v");
  list.SetParamValue("NEW", "w");
  EXPECT_EQ(list.Strings(1), "/NEW:w");
  EXPECT_EQ(list.Count(), 2);
  TApplicationParamList longValue({program(), "/LONG:" + std::string(300, 'z')});
  EXPECT_EQ(longValue.GetParamValue("LONG").size(), 255u);
}

TEST_F(ParamList, RequestedParamsReport) {
  TApplicationParamList list(
      {program(), "/DEBUG", "/DB_PASSWORD:geheim", "/MODE:fast", "/A$B:1", "/$HIDDEN:x"});
  list.GetCheckParam("/debug");
  list.GetParamValue("DB_PASSWORD");
  list.GetParamValue("mode");
  list.GetParamValue("MISSING");
  list.GetParamValue("$HIDDEN");
  list.GetParamValue("A$B");
  const std::vector<std::string> expected{"Gesetzte abgefragte Parameter:",
                                          "   DB_PASSWORD         *********",
                                          "   DEBUG         Flag ist gesetzt",
                                          "   MODE         fast",
                                          "",
                                          "Nicht angegebene abgefragte Parameter:",
                                          "   INIFILE",
                                          "   MISSING",
                                          "   PROCESSAFFINITYMASK"};
  // TEMP is asked for only by the first list of a process, which may have been another test's.
  auto report = list.RequestedParams(false);
  std::erase(report, "   TEMP");
  EXPECT_EQ(report, expected);
  const auto withHidden = list.RequestedParams(true);
  EXPECT_EQ(withHidden[1], "   A$B         1");
  for (const auto &line : withHidden)
    EXPECT_EQ(line.find("HIDDEN"), std::string::npos);
}

TEST_F(ParamList, TempFolderMustExist) {
  TApplicationParamList list({program()});
  try {
    list.SetTempFolder((dir / "missing").string());
    FAIL();
  } catch (const EXProcsError &e) {
    EXPECT_EQ(std::string(e.what()), "Verzeichnis " + (dir / "missing").string() + "/ ist nicht vorhanden");
  }
}

TEST(TempFileNames, NeverReplaceAnExistingFile) {
  vesk::test::TempDir dir("vesk-tempnames");
  writeFile(dir / "TMPabc.tmp", "");
  writeFile(dir / "TMPabc.dat", "keep");
  EXPECT_EQ(ClaimTempFileName((dir / "TMPabc.tmp").string(), ".dat"), (dir / "TMPabc_2.dat").string());
  EXPECT_EQ(readFile(dir / "TMPabc.dat"), "keep");
  EXPECT_FALSE(fs::exists(dir / "TMPabc.tmp"));

  writeFile(dir / "TMPfull.tmp", "");
  writeFile(dir / "TMPfull.x", "");
  for (int i = 2; i <= 501; ++i)
    writeFile(dir / ("TMPfull_" + std::to_string(i) + ".x"), "");
  EXPECT_THROW(ClaimTempFileName((dir / "TMPfull.tmp").string(), ".x"), EXProcsError);
  EXPECT_FALSE(fs::exists(dir / "TMPfull.tmp"));
  EXPECT_EQ(readFile(dir / "TMPfull_501.x"), "");

  const std::string made = NewTempFileName(".dat", false, true);
  const std::string name = fs::path(made).filename().string();
  EXPECT_EQ(name.size(), 13u);
  EXPECT_EQ(name.substr(0, 3), "TMP");
  EXPECT_EQ(name.substr(9), ".dat");
  EXPECT_TRUE(fs::exists(made));
  EXPECT_FALSE(fs::exists(fs::path(made).replace_extension(".tmp")));
  fs::remove(made);
}

TEST(TempFileNames, AutoDeleteByAge) {
  const std::string young = NewTempFileName(".x", true, true);
  const size_t before = TFileTemp_AutoDelete::Count();
  TFileTemp_AutoDelete::AddTempFile("/nonexistent/file");
  EXPECT_EQ(TFileTemp_AutoDelete::Count(), before);
  TFileTemp_AutoDelete::DoDelete(3600 * 1000);
  EXPECT_TRUE(fs::exists(young));
  TFileTemp_AutoDelete::DoDelete(0);
  EXPECT_FALSE(fs::exists(young));
  EXPECT_EQ(TFileTemp_AutoDelete::Count(), 0u);
}

TEST(XProcs, RoundToSignificant) {
  struct Case {
    double x;
    int digits, step;
    double expected;
  } cases[] = {
      {123456, 3, 1, 123000},   {123456, 3, 5, 125000},   {123456, 3, 2, 124000},
      {0.0123456, 2, 1, 0.012}, {125, 2, 1, 120},         {135, 2, 1, 140},       // halves to even
      {1000, 3, 1, 1000},       {-123456, 3, 1, -123000}, {123456, 0, 1, 100000}, // digits < 1 as 1
      {123456, 3, 3, 123000},   {1e-17, 3, 1, 1e-17},     {0, 3, 1, 0},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(RoundToSignificant(c.x, c.digits, c.step), c.expected)
        << c.x << " digits " << c.digits << " step " << c.step;
  EXPECT_EQ(RoundToSignificant(0.0123456, 2, 1), 0.012) << "exactly the double nearest to 0.012";
}

namespace {
struct ThrowingDestructor {
  int *destroyed;
  ~ThrowingDestructor() noexcept(false) {
    ++*destroyed;
    throw std::runtime_error("destructor failed");
  }
};
} // namespace

TEST(XProcs, FreeAndNilSilentSwallowsAndEmpties) {
  int destroyed = 0;
  auto *raw = new ThrowingDestructor{&destroyed};
  FreeAndNilSilent(raw);
  EXPECT_EQ(raw, nullptr);
  FreeAndNilSilent(raw); // nothing held: nothing happens
  std::unique_ptr<ThrowingDestructor> owned(new ThrowingDestructor{&destroyed});
  FreeAndNilSilent(owned);
  EXPECT_EQ(owned, nullptr);
  EXPECT_EQ(destroyed, 2);
}

TEST(XProcs, LanguageNumberOfLocale) {
  const std::pair<const char *, int> cases[] = {
      {"de_DE.UTF-8", 70000}, {"en_US.UTF-8", 71000}, {"es_ES", 72000}, {"ru_RU.UTF-8", 73000},
      {"it", 74000},          {"fr_CH@euro", 75000},  {"pt_BR", 76000}, {"nl_NL", 71000},
      {"C", 71000},           {"POSIX", 71000},       {"", 71000},      {"DE_at", 70000},
  };
  for (const auto &[locale, number] : cases)
    EXPECT_EQ(LanguageNumberOf(locale), number) << locale;
}

TEST(XProcsChild, DISABLED_LanguageNumber) {
  report({{"number", std::to_string(LanguageNumber())}});
}

TEST(XProcs, LanguageNumberFromTheFirstLocaleVariableSet) {
  const fs::path reportFile = fs::temp_directory_path() / vesk::test::uniqueName("vesk-lang.txt");
  const struct {
    std::vector<std::string> environment;
    const char *number;
  } cases[] = {
      {{"LC_ALL=fr_FR.UTF-8", "LC_MESSAGES=de_DE", "LANG=ru_RU"}, "75000"},
      {{"LC_ALL=", "LC_MESSAGES=de_DE", "LANG=ru_RU"}, "70000"},
      {{"LANG=it_IT.UTF-8"}, "74000"},
      {{"LC_ALL=", "LANG="}, "71000"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> environment = c.environment;
    environment.push_back(asan());
    EXPECT_EQ(runChild("LanguageNumber", environment, reportFile)["number"], c.number) << c.environment[0];
  }
  fs::remove(reportFile);
}

TEST(XProcs, ReadFileVersionNumbers) {
  vesk::test::TempDir tmp("vesk-fileversion");
  const std::string own = "/proc/self/exe";
  const std::string copy = (tmp / "prog").string();
  std::string version = "9.8.7.6";
  version.resize(std::string(VESK_FILE_VERSION).size(), '0'); // as long as the build's version
  vesk::test::writeVersionedCopy(fs::read_symlink(own), copy, version);
  const auto expected = TFileVersionImpl(version);
  ::setenv("VESK_TEST_PROGDIR", tmp.path().string().c_str(), 1);
  const auto numbers = ReadFileVersionNumbers("%VESK_TEST_PROGDIR%/prog");
  ::unsetenv("VESK_TEST_PROGDIR");
  EXPECT_EQ(numbers, (std::array<uint32_t, 4>{uint32_t(expected.Major()), uint32_t(expected.Minor()),
                                              uint32_t(expected.Release()), uint32_t(expected.Build())}));
  EXPECT_EQ(numbers[0], 9u);
  vesk::test::writeFile(tmp / "plain.txt", "no program");
  for (const std::string &file : {(tmp / "plain.txt").string(), (tmp / "missing").string()})
    EXPECT_EQ(ReadFileVersionNumbers(file), (std::array<uint32_t, 4>{0, 0, 0, 0})) << file;
}
