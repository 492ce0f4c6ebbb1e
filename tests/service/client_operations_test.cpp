// Every operation of the client component against a scripted loopback server: the command number,
// the exact request bytes, the result read from a canned reply, and the default when the server
// drops the connection instead of answering.

#include "client_support.h"
#include "service/client/VESK_Maintenance.Service.Client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace vesk;
using namespace vesk::service;
using test::wire;
namespace fs = std::filesystem;

namespace {

// S and the helpers after it give the wire bytes of one value each, to be joined with + into a
// request or reply. The bytes come from the TIdIOHandlerHelper write methods rather than from
// literals, so a row pins which values are sent, with what type and in what order, and not the
// byte layout of a single value.
std::string S(const std::string &v) {
  return wire([&](auto &w) { w.WriteString(v); });
}
std::string B(bool v) {
  return wire([&](auto &w) { w.WriteBoolean(v); });
}
std::string I32(int32_t v) {
  // Width matters in a row: I32 and I64 of the same number give different bytes, so a count sent
  // as I32(200) would not match a request that expects I64(200).
  return wire([&](auto &w) { w.WriteInt32(v); });
}
std::string I64(int64_t v) {
  return wire([&](auto &w) { w.WriteInt64(v); });
}
std::string DT(double v) {
  return wire([&](auto &w) { w.WriteDateTime(v); });
}
// Takes the LargeStream form, because wire() sets that flag on its memory handler just as
// ScriptedServer does on its connection.
std::string Stream(const std::string &content) {
  return wire([&](auto &w) {
    platform::TMemoryStream m(content);
    w.WriteStream(m);
  });
}
// Stands between the pushes and the reply value. A reply without pushes therefore starts with it,
// while a download puts its stream before it.
const std::string End = I64(CMD_END);

// The txt overloads turn results of different types into text that play can compare. Pass exact
// types: a string literal would land here, since pointer to bool beats the conversion to
// std::string, and an int64_t would be ambiguous.
std::string txt(bool v) {
  return v ? "true" : "false";
}
std::string txt(int32_t v) {
  return std::to_string(v);
}
std::string txt(double v) {
  std::ostringstream s;
  // 17 significant digits tell any two doubles apart. Fractions that are exact in binary still
  // print short: 45000.25 gives "45000.25" and zero gives "0", but 0.1 would give
  // "0.10000000000000001".
  s.precision(17);
  s << v;
  return s.str();
}
std::string txt(const std::string &v) {
  // The quotes make empty and padded results visible: '' differs from a missing value, and ' {M} '
  // shows that its blanks were kept.
  return "'" + v + "'";
}

// One operation with both of its outcomes. The tables fill it by position, so a new field belongs
// at the end with a default, as commandReply has.
struct Row {
  std::string op;
  int64_t code;
  std::string request; // after the command number
  std::string reply;   // pushes, end marker and reply value
  // Returns the result as text, and may add side effects to it, such as the content of a
  // downloaded file.
  std::function<std::string(TVESK_MaintenanceServices &)> call;
  std::string expected; // with the reply
  std::string fallback; // when the server drops the connection after the request
  // The server's answer to the command number. With anything but CMD_OK, ScriptedServer skips the
  // exchange, so request is not read and reply is not sent; expected and fallback must then be
  // equal.
  int64_t commandReply = CMD_OK;
};

class ClientOperations : public ::testing::Test {
protected:
  // Order counts: the environment comes first, so that settings and temporary folder exist before
  // the server and the client. Destruction runs backwards, so the client goes while its server
  // still listens.
  test::ClientEnvironment env_;
  test::ScriptedServer server_;
  base::TComponentPtr<TVESK_MaintenanceServices> client_{
      base::NewComponent<TVESK_MaintenanceServices>(nullptr)};

  void SetUp() override {
    client_->SetServer("127.0.0.1");
    // The server listens on port 0, which lets the system choose a free port; the number is known
    // only once the server has been constructed.
    client_->SetPort(server_.Port());
  }

  // Plays the row once with its reply and once without; returns the request bytes of the first run.
  void play(const Row &row) {
    // Every row fails at the same few lines below; the trace adds the operation's name to the
    // message.
    SCOPED_TRACE(row.op);
    // Both runs use the same component, so a dropped call must also leave it fit for the next row.
    for (bool answer : {true, false}) {
      // The script runs on a server thread and refers to these two locals; the mutex orders its
      // write against the read on the test thread. Each pass installs a new script, which replaces
      // the references of the last one.
      std::mutex m;
      std::string received;
      server_.Script(
          [&](TIdIOHandlerHelper &, platform::TTcpConnection &c, int64_t) {
            // Read outside the lock because it can block for up to 10 s. If the client sends too
            // little, the text "<too few bytes>" comes back and fails the comparison below. For an
            // empty request it asks for 0 bytes.
            std::string r = test::readOrGiveUp(c, row.request.size());
            {
              std::lock_guard l(m);
              received = r;
            }
            // In the second run nothing is written: serve() then ends its sending side, and the
            // client meets the end of the connection where the reply should start. The request has
            // been read by then, so it is checked in both runs.
            if (answer) c.WriteBytes(row.reply.data(), row.reply.size());
          },
          row.commandReply);
      const std::string result = row.call(*client_);
      // The server stores the number before it answers it, so the value is set by the time the
      // client has that answer, also for a command that is turned down.
      EXPECT_EQ(server_.LastCommand(), row.code);
      std::lock_guard l(m);
      // A command that is turned down never reaches the script, so received stays empty and says
      // nothing about the request.
      if (row.commandReply == CMD_OK) {
        EXPECT_EQ(received, row.request) << (answer ? "answered" : "dropped");
      }
      EXPECT_EQ(result, answer ? row.expected : row.fallback) << (answer ? "answered" : "dropped");
    }
    // A call has to deregister itself on the failing path too, so the count is checked after the
    // dropped run.
    EXPECT_EQ(client_->RunningCallCount(), 0u);
  }
};

// Only travels as text here: the scripted server compares its bytes and opens no database.
const std::string DB = "127.0.0.1/3050:/data/KANZLEI.FDB";

} // namespace

TEST_F(ClientOperations, EveryOperationSendsItsCommandAndReadsItsReply) {
  using C = TVESK_MaintenanceServices;
  const std::string upload = (env_.dir() / "upload.bin").string();
  // Has to exist before the rows are played: UploadFile reads it, and its row expects the same
  // content in the request.
  test::writeFile(upload, "upload-content");
  const std::string download = (env_.dir() / "download.bin").string();
  // Joins the result with the state of the target file, so one string checks both. "<absent>"
  // shows that a failed download left no file behind.
  auto downloaded = [&](bool ok) {
    std::error_code ec;
    return txt(ok) + ":" + (fs::exists(download, ec) ? test::readFile(download) : "<absent>");
  };
  // ServerVersionExt has no default value to return and throws when the server drops the
  // connection; "raises" makes that comparable. "4.2025.12.17" splits into major 4, minor 2025,
  // revision 12 and build 17.
  auto version = [](C &c) {
    try {
      auto v = c.ServerVersionExt();
      return std::to_string(v->GetMajor()) + "/" + std::to_string(v->GetMinor()) + "/" +
             std::to_string(v->GetRevision()) + "/" + std::to_string(v->GetBuild());
    } catch (const std::exception &) {
      return std::string("raises");
    }
  };
  // The usual reply of an operation that succeeds without pushes.
  const std::string T = End + B(true);
  const std::string boolTrue = "true", boolFalse = "false";
  // The prop and set helpers build rows for methods of the same shape, taking a pointer to the
  // member. The inner lambdas capture by copy because the row outlives the helper's parameters.
  auto propB = [&](std::string op, int64_t code, auto fn) {
    return Row{op, code, S(DB), End + B(true), [=](C &c) { return txt((c.*fn)(DB)); }, boolTrue, boolFalse};
  };
  auto propI = [&](std::string op, int64_t code, auto fn) {
    // A negative number shows that the sign survives the 32-bit value; the fallback is 0.
    return Row{op, code, S(DB), End + I32(-17), [=](C &c) { return txt((c.*fn)(DB)); }, "-17", "0"};
  };
  auto propD = [&](std::string op, int64_t code, auto fn) {
    return Row{op, code, S(DB), End + DT(45000.25), [=](C &c) { return txt((c.*fn)(DB)); }, "45000.25", "0"};
  };
  auto setB = [&](std::string op, int64_t code, auto fn) {
    return Row{op,       code,     S(DB) + B(true), T, [=](C &c) { return txt((c.*fn)(DB, true)); },
               boolTrue, boolFalse};
  };
  // The request carries an Int32, but the reply is a Boolean, as for the other setters.
  auto setI = [&](std::string op, int64_t code, auto fn) {
    return Row{op,       code,     S(DB) + I32(1234), T, [=](C &c) { return txt((c.*fn)(DB, 1234)); },
               boolTrue, boolFalse};
  };
  auto setD = [&](std::string op, int64_t code, auto fn) {
    return Row{op,       code,     S(DB) + DT(45001.5), T, [=](C &c) { return txt((c.*fn)(DB, 45001.5)); },
               boolTrue, boolFalse};
  };
  auto setS = [&](std::string op, int64_t code, auto fn) {
    return Row{
        op,       code,     S(DB) + S("wert"), T, [=](C &c) { return txt((c.*fn)(DB, std::string("wert"))); },
        boolTrue, boolFalse};
  };
  auto getS = [&](std::string op, int64_t code, auto fn) {
    // The umlaut checks that text beyond ASCII comes back unchanged.
    return Row{
        op,  code, S(DB), End + S("Rücksicherung"), [=](C &c) { return txt((c.*fn)(DB)); }, "'Rücksicherung'",
        "''"};
  };
  // For operations with parameter lists of their own: the caller gives the request bytes and the
  // call, and the row expects true when answered and false when dropped.
  auto boolRow = [&](std::string op, int64_t code, std::string request, std::function<bool(C &)> fn) {
    return Row{op, code, request, T, [=](C &c) { return txt(fn(c)); }, boolTrue, boolFalse};
  };

  std::vector<Row> rows = {
      {"GetDatabaseIdentifier", 98, S(DB), End + S("{DB-ID}"), [](C &c) { return txt(c.GetDatabaseIdentifier(DB)); },
       "'{DB-ID}'", "'n/a'"},
      {"GetDatabaseIdentifier blank", 98, S(DB), End + S("   "), [](C &c) { return txt(c.GetDatabaseIdentifier(DB)); },
       "'n/a'", "'n/a'"},
      {"GetMachineGUID", 1000, "", End + S(" {M} "), [](C &c) { return txt(c.GetMachineGUID()); }, "' {M} '",
       "'n/a'"},
      {"IPFromHost", 26, S("fileserver"), End + S(""), [](C &c) { return txt(c.IPFromHost("fileserver")); }, "''",
       "'0.0.0.0'"},
      {"IPFromHostExt", 28, S("fileserver") + I64(3055), End + S("127.0.0.1"),
       [](C &c) { return txt(c.IPFromHostExt("fileserver", 3055)); }, "'127.0.0.1'", "'0.0.0.0'"},
      boolRow("PreloadUDFLibs", 18, S(DB), [](C &c) { return c.PreloadUDFLibs(DB); }),
      boolRow("AddAliasToAliasList", 6, S("Band"), [](C &c) { return c.AddAliasToAliasList("Band"); }),
      boolRow("ClearAliasList", 5, "", [](C &c) { return c.ClearAliasList(); }),
      boolRow("EnumAliases", 1, B(true), [](C &c) { return c.EnumAliases(true); }),
      boolRow("Backup", 11, S(DB) + S("Tag") + S("Mo") + S("Name") + S("Titel") + B(true),
              [](C &c) { return c.Backup(DB, "Tag", "Mo", "Name", "Titel", true, false); }),
      boolRow("Backup incl. VYR", 20, S(DB) + S("Tag") + S("Mo") + S("Name") + S("Titel") + B(false) + B(true),
              [](C &c) { return c.Backup(DB, "Tag", "Mo", "Name", "Titel", false, true); }),
      boolRow("BackupAndReceiveBackupFile", 19, S(DB) + B(true),
              [](C &c) { return c.BackupAndReceiveBackupFile(DB, true); }),
      boolRow("SendAndRestoreBackupFile", 25, S(DB) + S("a.z01,a.zip") + B(false),
              [](C &c) { return c.SendAndRestoreBackupFile(DB, "a.z01,a.zip", false); }),
      boolRow("BackupReorg", 14, S(DB) + S("Tag") + S("") + S("N") + S("T") + B(false),
              [](C &c) { return c.BackupReorg(DB, "Tag", "", "N", "T", false, false); }),
      boolRow("BackupReorg incl. VYR", 29, S(DB) + S("Tag") + S("") + S("N") + S("T") + B(true) + B(true),
              [](C &c) { return c.BackupReorg(DB, "Tag", "", "N", "T", true, true); }),
      boolRow("Reorg", 13, S(DB) + B(true), [](C &c) { return c.Reorg(DB, true); }),
      boolRow("Restore without VYR sends no connection string", 12,
              S(DB) + S("Tag") + S("Mo") + S("b.fbk") + B(true),
              [](C &c) { return c.Restore(DB, "Tag", "Mo", "b.fbk", true, false, "vyrhost:/v.fdb"); }),
      boolRow("Restore incl. VYR", 24, S(DB) + S("Tag") + S("Mo") + S("b.fbk") + B(false) + S("vyrhost:/v.fdb"),
              [](C &c) { return c.Restore(DB, "Tag", "Mo", "b.fbk", false, true, "vyrhost:/v.fdb"); }),
      boolRow("EnumBackupFiles", 3, S("Tag") + S("Mo"), [](C &c) { return c.EnumBackupFiles("Tag", "Mo", false); }),
      boolRow("EnumBackupFiles extended", 22, S("Tag") + S("Mo"),
              [](C &c) { return c.EnumBackupFiles("Tag", "Mo", true); }),
      boolRow("Incr_BackupAndReceiveBackupFile", 42, S(DB) + S("l.nbk") + I32(200) + B(true),
              [](C &c) { return c.Incr_BackupAndReceiveBackupFile(DB, "l.nbk", 200, true); }),
      boolRow("Incr_SendAndRestoreBackupFile", 43, S(DB) + S("l0.nbk,l1.nbk"),
              [](C &c) { return c.Incr_SendAndRestoreBackupFile(DB, "l0.nbk,l1.nbk"); }),
      boolRow("Incr_Restore", 41, S(DB) + S("l1.nbk") + S("v:/v.fdb") + B(true),
              [](C &c) { return c.Incr_Restore(DB, "l1.nbk", "v:/v.fdb", true); }),
      boolRow("Incr_Backup", 40, S(DB) + S("N") + S("T") + I32(2),
              [](C &c) { return c.Incr_Backup(DB, "N", "T", 2); }),
      {"Incr_GetBackupFilesData", 44, S("{DB-ID}"), End + S("<BackupFiles/>"),
       [](C &c) { return txt(c.Incr_GetBackupFilesData("{DB-ID}")); }, "'<BackupFiles/>'", "''"},
      boolRow("EnumLogFiles", 30, "", [](C &c) { return c.EnumLogFiles(); }),
      boolRow("DeleteBackupFile", 4, S("Tag") + S("Mo") + S("b.fbk"),
              [](C &c) { return c.DeleteBackupFile("Tag", "Mo", "b.fbk"); }),
      boolRow("DBUpdate", 7, S(DB) + S("/u/UPDATE.GDB"), [](C &c) { return c.DBUpdate(DB, "/u/UPDATE.GDB", false); }),
      boolRow("DBUpdate incl. VYR", 21, S(DB) + S("/u/UPDATE.GDB") + B(true),
              [](C &c) { return c.DBUpdate(DB, "/u/UPDATE.GDB", true); }),
      boolRow("SweepDB", 8, S(DB), [](C &c) { return c.SweepDB(DB); }),
      boolRow("CreateDB", 9, S(DB) + B(true), [](C &c) { return c.CreateDB(DB, true); }),
      boolRow("CreateVYRDB", 23, S(DB) + B(false), [](C &c) { return c.CreateVYRDB(DB, false); }),
      {"CreateBilanzDB is not served", 27, "", "", [](C &c) { return txt(c.CreateBilanzDB(DB, true)); }, "false",
       "false", CMD_UNSUPPORTED},
      boolRow("DBFireEvent", 10, S(DB) + S("EV_REFRESH"), [](C &c) { return c.DBFireEvent(DB, "EV_REFRESH"); }),
      {"DBUserName", 54, "", End + wire([](auto &w) { w.WriteEncryptedString("SYSDBA"); }),
       [](C &c) { return txt(c.DBUserName()); }, "'SYSDBA'", "''"},
      {"DBUserPW", 55, "", End + wire([](auto &w) { w.WriteEncryptedString("geheim"); }),
       [](C &c) { return txt(c.DBUserPW()); }, "'geheim'", "''"},
      {"WriteAccessPW", 56, "", End + wire([](auto &w) { w.WriteEncryptedString("n/a"); }),
       [](C &c) { return txt(c.WriteAccessPW()); }, "'n/a'", "''"},
      {"ServerVersion", 51, "", End + S("4.2025.12.17"), [](C &c) { return txt(c.ServerVersion()); },
       "'4.2025.12.17'", "''"},
      {"ServerVersionExt", 51, "", End + S("4.2025.12.17"), version, "4/2025/12/17", "raises"},
      propI("ConnectedUsersCount", 52, &C::ConnectedUsersCount),
      boolRow("DBFileExists", 57, S("/data/x.fdb"), [](C &c) { return c.DBFileExists("/data/x.fdb"); }),
      propB("ReadDBInfo", 53, &C::ReadDBInfo),
      propB("ReadExtendedUserInfo", 88, &C::ReadExtendedUserInfo),
      boolRow("CloseConnection", 31, S(DB) + S("10.0.0.7") + I64(4711),
              [](C &c) { return c.CloseConnection(DB, "10.0.0.7", 4711); }),
      boolRow("CloseConnections", 31, S(DB) + S("*") + I64(-1), [](C &c) { return c.CloseConnections(DB); }),
      setB("SetDBOnline", 70, &C::SetDBOnline),
      propB("GetDBOnline", 71, &C::GetDBOnline),
      setI("SetMandanNr", 58, &C::SetMandanNr),
      propI("GetMandanNr", 59, &C::GetMandanNr),
      setB("SetLoggingEnabled on", 60, &C::SetLoggingEnabled),
      {"SetLoggingEnabled off answers the state read back", 60, S(DB) + B(false), End + B(false),
       [](C &c) { return txt(c.SetLoggingEnabled(DB, false)); }, "false", "false"},
      propB("GetLoggingEnabled", 61, &C::GetLoggingEnabled),
      setB("SetUpdatesDisabled", 62, &C::SetUpdatesDisabled),
      propB("GetUpdatesDisabled", 63, &C::GetUpdatesDisabled),
      setD("SetLastBackupTimeStamp", 64, &C::SetLastBackupTimeStamp),
      propD("GetLastBackupTimeStamp", 65, &C::GetLastBackupTimeStamp),
      setD("SetLastRestoreTimeStamp", 68, &C::SetLastRestoreTimeStamp),
      propD("GetLastRestoreTimeStamp", 69, &C::GetLastRestoreTimeStamp),
      setD("SetLastReorgTimeStamp", 66, &C::SetLastReorgTimeStamp),
      propD("GetLastReorgTimeStamp", 67, &C::GetLastReorgTimeStamp),
      propI("GetLifeTimeCycle", 79, &C::GetLifeTimeCycle),
      setI("SetLifeTimeCycle reads a one-byte reply", 78, &C::SetLifeTimeCycle),
      setI("SetSWBackupWeekdays", 72, &C::SetSWBackupWeekdays),
      propI("GetSWBackupWeekdays", 73, &C::GetSWBackupWeekdays),
      setI("SetSWReorgWeekdays", 74, &C::SetSWReorgWeekdays),
      propI("GetSWReorgWeekdays", 75, &C::GetSWReorgWeekdays),
      setI("SetSweepInterval", 80, &C::SetSweepInterval),
      propI("GetSweepInterval", 81, &C::GetSweepInterval),
      setB("SetForcedWrites", 76, &C::SetForcedWrites),
      propB("GetForcedWrites", 77, &C::GetForcedWrites),
      setI("SetVYRSweepInterval", 92, &C::SetVYRSweepInterval),
      propI("GetVYRSweepInterval", 93, &C::GetVYRSweepInterval),
      setB("SetVYRForcedWrites", 90, &C::SetVYRForcedWrites),
      propB("GetVYRForcedWrites", 91, &C::GetVYRForcedWrites),
      setI("SetKYVLimitUploadKiB", 83, &C::SetKYVLimitUploadKiB),
      propI("GetKYVLimitUploadKiB", 82, &C::GetKYVLimitUploadKiB),
      setI("SetKYVLimitDownloadKiB", 85, &C::SetKYVLimitDownloadKiB),
      propI("GetKYVLimitDownloadKiB", 84, &C::GetKYVLimitDownloadKiB),
      getS("GetVYRConnectionString", 86, &C::GetVYRConnectionString),
      setS("SetVYRConnectionString", 87, &C::SetVYRConnectionString),
      getS("GetTestEmailAddress", 94, &C::GetTestEmailAddress),
      setS("SetTestEmailAddress", 95, &C::SetTestEmailAddress),
      boolRow("UploadFile", 16, S("/srv/dest.bin") + Stream("upload-content"),
              [=](C &c) { return c.UploadFile(upload, "/srv/dest.bin"); }),
      {"DownloadFile to a file", 15, S("/srv/src.bin"), Stream("server-content") + T,
       [&](C &c) {
         std::error_code ec;
         // The answered run leaves "server-content" behind; without the removal the dropped run
         // would find that file and not report "<absent>".
         fs::remove(download, ec);
         return downloaded(c.DownloadFile("/srv/src.bin", download));
       },
       "true:server-content", "false:<absent>"},
      {"DownloadFile appends to a stream", 15, S("/srv/src.bin"), Stream("xyz") + T,
       [](C &c) {
         platform::TMemoryStream m(std::string("pre"));
         // The download writes from the current position, so the stream is moved to its end: "pre"
         // and "xyz" give "prexyz", and a dropped call leaves "pre".
         m.Seek(0, platform::SeekOrigin::End);
         // Kept as a statement of its own: the operands of + have no fixed order, so within one
         // expression DataString could be read before the download.
         bool ok = c.DownloadFile("/srv/src.bin", m);
         return txt(ok) + ":" + m.DataString();
       },
       "true:prexyz", "false:pre"},
      propB("GetFixupRequired", 96, &C::GetFixupRequired),
      boolRow("FixupDatabase", 32, S(DB) + B(true), [](C &c) { return c.FixupDatabase(DB, true); }),
      boolRow("SetBackupMode", 97, S(DB) + B(true), [](C &c) { return c.SetBackupMode(DB, true); }),
  };
  // The checks in play do not abort, so one run reports every row that fails.
  for (const auto &row : rows)
    play(row);
}

// The caller holds nothing but the interface pointer, so releasing it has to end the component as
// well.
TEST_F(ClientOperations, AnInterfaceFromCreateServiceOwnsItsComponent) {
  server_.Script([](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
    io.WriteEnd();
    io.WriteString("4.1.2.3");
  });
  auto service = TVESK_MaintenanceServices::CreateService("127.0.0.1", server_.Port());
  EXPECT_EQ(service->GetServer(), "127.0.0.1");
  EXPECT_EQ(service->GetConnectionTimeOut(), 0);
  EXPECT_EQ(service->ServerVersion(), "4.1.2.3");
  // Taken before the reset, and without adding an owner. It expires only if no other shared owner
  // is left, for instance one kept from the ServerVersion call.
  std::weak_ptr<IVESK_MaintenanceServices> watch = service;
  service.reset();
  EXPECT_TRUE(watch.expired());
}

// The reply "{GUID}" proves that the connection reached the scripted server; a failed call would
// give "n/a".
TEST_F(ClientOperations, APortAboveTheRangeConnectsToItsLow16Bits) {
  server_.Script([](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
    io.WriteEnd();
    io.WriteString("{GUID}");
  });
  // 0x30000 is three times 65536, so the low 16 bits stay as they were: port 40000 becomes 236608,
  // which is 40000 again modulo 65536. The sum is an int and does not wrap before SetPort gets it.
  client_->SetPort(server_.Port() + 0x30000);
  EXPECT_EQ(client_->GetMachineGUID(), "{GUID}");
}
