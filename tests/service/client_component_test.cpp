// How pushes reach the component's handlers (which handler, on which thread, in what form), the
// failures a call ends with, and the mended faults: file names of the peer, the delete-origin rule,
// downloads the service cannot open, and keepalive on every connection.

#include "client_support.h"
#include "service/VESK_Maintenance.Interfaces.h"
#include "service/client/VESK_Maintenance.Service.Client.CallThread.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace vesk;
using namespace vesk::service;
namespace fs = std::filesystem;

namespace {

// Names a database for the calls that need one. The scripted servers here read it at most to pass
// over it, so no such database has to exist.
const std::string DB = "127.0.0.1/3050:/data/KANZLEI.FDB";

// Joins the component to a scripted server over a real loopback connection, both in this process.
// Members are destroyed in reverse order, so the client goes before the server it talks to, and
// the environment with its folders goes last.
class ClientComponent : public ::testing::Test {
protected:
  test::ClientEnvironment env_;
  test::ScriptedServer server_;
  base::TComponentPtr<TVESK_MaintenanceServices> client_{
      base::NewComponent<TVESK_MaintenanceServices>(nullptr)};
  // Taken while the fixture is built, which is on the thread that later runs the test body.
  // Handlers compare against it to tell whether they ran on the calling thread or on the call's
  // own.
  const std::thread::id caller_ = std::this_thread::get_id();

  // Every test starts with a reachable server; those about failures change the address or the port
  // afterwards.
  void SetUp() override {
    client_->SetServer("127.0.0.1");
    client_->SetPort(server_.Port());
  }

  // Pushes the given bytes, then the end marker and True.
  void pushThenTrue(const std::string &pushes) {
    // The bytes are captured by value because the script runs after this function has returned. It
    // answers without reading the request, so it serves any call with a Boolean result, whatever
    // its parameters, and it stays in place for later calls until another script is set.
    server_.Script([pushes](TIdIOHandlerHelper &io, platform::TTcpConnection &c, int64_t) {
      c.WriteBytes(pushes.data(), pushes.size());
      io.WriteEnd();
      io.WriteBoolean(true);
    });
  }
};

// Encodes one push as it travels: the 64-bit code, then the fields the payload writes. Pushes
// without data, such as 5005, leave the payload out. The results can be joined with + because
// nothing separates two pushes on the wire.
std::string push(int64_t code, const std::function<void(TIdIOHandlerHelper &)> &payload = {}) {
  return test::wire([&](auto &w) {
    w.WriteInt64(code);
    if (payload) payload(w);
  });
}

} // namespace

// Sends one push of each kind through a single call. The call is EnumAliases, yet pushes of the
// other kinds must reach their handlers too, since the code alone picks the handler.
TEST_F(ClientComponent, EachPushReachesItsEventOnItsThread) {
  std::vector<std::string> seen;
  std::mutex m;
  // Puts the thread check into the recorded text: an alias handler that ran on the caller's thread
  // would leave "alias Tag (wrong thread)" and fail the comparison at the end. The lock is needed
  // because handlers on two threads append to the same list.
  auto note = [&](const std::string &what, bool mainThread) {
    std::lock_guard l(m);
    const bool onCaller = std::this_thread::get_id() == caller_;
    seen.push_back(what + (onCaller == mainThread ? "" : " (wrong thread)"));
  };
  client_->SetOnEnumAliases([&](void *, const std::string &a) { note("alias " + a, false); });
  // The date is cut to whole days, so the 45000.5 sent below is recorded as 45000.
  client_->SetOnEnumBackupFiles([&](void *, auto &a, auto &s, auto &f, auto &n, TDateTime d) {
    note("backup " + a + "|" + s + "|" + f + "|" + n + "|" + std::to_string(int(d)), false);
  });
  client_->SetOnEnumBackupFilesExt([&](void *, auto &a, auto &, auto &, auto &, TDateTime, bool vyr) {
    note("backupext " + a + (vyr ? " vyr" : ""), false);
  });
  client_->SetOnEnumLogFiles([&](void *, auto &a, auto &f, TDateTime, int64_t size) {
    note("log " + a + "|" + f + "|" + std::to_string(size), false);
  });
  // The handler receives ownership of the stream. Its position is noted before copying: it stands
  // at the end, 4 for "INFO", and the copy with count 0 still yields the whole content, so a
  // handler need not rewind first.
  client_->SetOnDBInfo([&](void *, std::unique_ptr<platform::TStream> s) {
    platform::TMemoryStream copy;
    const auto end = s->GetPosition();
    copy.CopyFrom(*s, 0);
    note("dbinfo " + copy.DataString() + " at " + std::to_string(end), false);
  });
  client_->SetOnExtendedUserInfo([&](void *, std::unique_ptr<platform::TStream> s) {
    note("users " + std::to_string(s->GetSize()), false);
  });
  // From here on the handlers are expected on the caller's thread, which is blocked in EnumAliases
  // and runs them while it waits. The ones above are expected on another thread.
  client_->SetOnGBAKProgress([&](void *, const std::string &line) { note("line " + line, true); });
  client_->SetProcessMessages_Action([&](void *) { note("keepalive", true); });
  client_->SetOnZipProgress([&](void *, int64_t max, int64_t pos, auto &msg) {
    note("zip " + std::to_string(max) + "/" + std::to_string(pos) + " " + msg, true);
  });
  client_->SetOnIncrEnumBackupFiles(
      [&](void *, auto &f, auto &info) { note("incr " + f + " " + info, true); });

  // The fields of each push must be written in exactly the order the client reads them. One field
  // too many or too few would shift all that follows, including the next push's code.
  pushThenTrue(push(5001, [](auto &w) { w.WriteString("Tag"); }) +
               push(5002,
                    [](auto &w) {
                      w.WriteString("Tag");
                      w.WriteString("Mo");
                      w.WriteString("b.fbk");
                      w.WriteString("Name");
                      w.WriteDateTime(45000.5);
                    }) +
               push(5009,
                    [](auto &w) {
                      // Alias, subfolder, file and name, with the second left empty: an empty
                      // string still takes its place on the wire and must not shift the fields
                      // behind it.
                      for (auto *t : {"Woche", "", "c.fbk", "N"})
                        w.WriteString(t);
                      w.WriteDateTime(1);
                      w.WriteBoolean(true);
                    }) +
               push(5011,
                    [](auto &w) {
                      w.WriteString("Logs");
                      w.WriteString("fb.log");
                      w.WriteDateTime(2);
                      // 1 << 20 is 1048576, the size expected in the log entry.
                      w.WriteInt64(1 << 20);
                    }) +
               push(5007,
                    [](auto &w) {
                      platform::TMemoryStream s(std::string("INFO"));
                      w.WriteStream(s);
                    }) +
               push(5012,
                    [](auto &w) {
                      platform::TMemoryStream s(std::string("12345"));
                      w.WriteStream(s);
                    }) +
               push(5003, [](auto &w) { w.WriteString("Sicherung läuft"); }) + push(5005) +
               push(5006,
                    [](auto &w) {
                      w.WriteInt64(1000);
                      w.WriteInt64(500);
                      w.WriteString("Packen");
                    }) +
               push(5013,
                    [](auto &w) {
                      w.WriteString("l1.nbk");
                      w.WriteString("<Info/>");
                    }) +
               push(7777)); // unknown: ignored
  EXPECT_TRUE(client_->EnumAliases(false));
  // The list matches the order of sending. Code 7777 leaves no entry, and the True above shows
  // that the call read on past it to the end marker.
  EXPECT_EQ(seen, (std::vector<std::string>{"alias Tag", "backup Tag|Mo|b.fbk|Name|45000",
                                            "backupext Woche vyr", "log Logs|fb.log|1048576",
                                            "dbinfo INFO at 4", "users 5", "line Sicherung läuft",
                                            "keepalive", "zip 1000/500 Packen", "incr l1.nbk <Info/>"}));
}

// A handler can be set as an event or as an action. With both set only the event runs, and a
// change made during a call counts from the next call on.
TEST_F(ClientComponent, TheEventWinsOverTheActionAndTheCallKeepsItsCopyOfTheHandlers) {
  std::vector<std::string> calls;
  client_->SetOnEnumAliases([&](void *, const std::string &a) {
    calls.push_back("event " + a);
    // Replaces the handler while it is running. The call works on its own copy, so push B still
    // goes to "event B", and the function being executed is not destroyed under itself.
    client_->SetOnEnumAliases([&](void *, const std::string &b) { calls.push_back("replacement " + b); });
  });
  client_->SetEnumAliases_Action([&](void *, const std::string &a) { calls.push_back("action " + a); });
  int waitPasses = 0;
  client_->SetOnProcessMessages([&](void *sender) {
    if (sender == client_.get()) ++waitPasses; // the push 5005 comes from the call thread instead
  });
  // Must stay silent in the first call, where the event for the same purpose is set and takes push
  // 5005.
  client_->SetProcessMessages_Action([&](void *) { calls.push_back("keepalive action"); });
  pushThenTrue(push(5001, [](auto &w) { w.WriteString("A"); }) +
               push(5001, [](auto &w) { w.WriteString("B"); }) + push(5005));
  EXPECT_TRUE(client_->EnumAliases(true));
  EXPECT_EQ(calls, (std::vector<std::string>{"event A", "event B"}));
  // How often the wait passes depends on timing, so only a lower bound can be checked.
  EXPECT_GT(waitPasses, 0) << "the wait calls the event with the component as Sender";

  // The next call takes the replacement; with only the action set, the wait calls nothing.
  calls.clear();
  waitPasses = 0;
  client_->SetOnProcessMessages(nullptr);
  EXPECT_TRUE(client_->EnumAliases(true));
  // Exactly one "keepalive action" stands here, the one from push 5005. Had the wait used the
  // action as well, there would be more, and before the aliases too.
  EXPECT_EQ(calls, (std::vector<std::string>{"replacement A", "replacement B", "keepalive action"}));
}

// Covers the ways a call can fail: no connection, refusal by the service, a handler that throws
// and a broken stream. The caller always gets the default of the result type; only the first two
// are also reported to a handler.
TEST_F(ClientComponent, FailedCallsTellWhyOnTheCallersThreadAndReturnTheDefault) {
  std::vector<std::string> events;
  client_->SetOnConnectionError([&](void *sender) {
    events.push_back(std::string("connection error") +
                     (std::this_thread::get_id() == caller_ ? "" : " elsewhere") +
                     (sender == client_.get() ? " from the component" : ""));
  });
  client_->SetAccessDenied_Action([&](void *, const std::string &msg) {
    events.push_back("denied " + msg + (std::this_thread::get_id() == caller_ ? "" : " elsewhere"));
  });

  uint16_t deadPort;
  {
    // Listening on port 0 lets the system choose a free port. The listener closes at the end of
    // this block, which leaves a port number where a connection is refused.
    platform::TTcpServer probe;
    probe.Listen("127.0.0.1", 0);
    deadPort = probe.Port();
  }
  client_->SetPort(deadPort);
  EXPECT_EQ(client_->GetMachineGUID(), "n/a");
  EXPECT_EQ(client_->IPFromHost("x"), "0.0.0.0");
  // An empty server name counts as a connection error even though the port set next is a live one.
  client_->SetServer("");
  client_->SetPort(server_.Port());
  EXPECT_FALSE(client_->ClearAliasList());
  client_->SetServer("127.0.0.1");
  server_.RefuseWith("Ihre IP(127.0.0.1) wurde vom Wartungsdienst nicht akzeptiert.\r\n");
  EXPECT_EQ(client_->GetDatabaseIdentifier(DB), "n/a");
  // Three connection errors for the three calls before the refusal, and then the refusal text
  // unchanged with its line end. No entry says "from the component", so the sender of this event
  // is another object, unlike in the wait handler.
  EXPECT_EQ(events, (std::vector<std::string>{"connection error", "connection error", "connection error",
                                              "denied Ihre IP(127.0.0.1) wurde vom Wartungsdienst nicht "
                                              "akzeptiert.\r\n"}));

  // A handler that raises, or a connection that breaks, ends the call quietly with the default.
  server_.RefuseWith("");
  // The exception must not cross into the caller: EnumAliases returns False although the server
  // would have sent True.
  client_->SetOnEnumAliases([](void *, const std::string &) { throw std::runtime_error("handler failed"); });
  pushThenTrue(push(5001, [](auto &w) { w.WriteString("A"); }));
  EXPECT_FALSE(client_->EnumAliases(false));
  server_.Script([](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
    io.WriteInt64(5003); // a push cut off in the middle
    io.WriteInt32(0x7f);
  });
  // The script ends after a code and four bytes, which closes the connection while the client
  // still expects the rest of the text.
  EXPECT_EQ(client_->ConnectedUsersCount(DB), 0);
  EXPECT_EQ(client_->RunningCallCount(), 0u);
  // Still the four from before: neither the failing handler nor the broken push counts as a
  // connection error or a refusal.
  EXPECT_EQ(events.size(), 4u);
}

// The file name comes from the peer, so only its last part may reach the handler; otherwise a
// handler that joins it to a folder could write outside that folder.
TEST_F(ClientComponent, ReceivedFilesGetBareNamesAndTheirTemporaryFilesGo) {
  std::vector<std::string> received;
  std::vector<std::string> progress;
  // The stream is only lent for the duration of the handler, so the content is copied. At that
  // moment exactly one entry must exist in the temporary folder, the one that holds the received
  // file.
  client_->SetOnReceiveFile([&](void *, const std::string &name, platform::TStream &s) {
    platform::TMemoryStream copy;
    copy.CopyFrom(s, 0);
    received.push_back(name + "=" + copy.DataString() +
                       (env_.tmpEntries() == 1 ? "" : " (no temporary folder)"));
  });
  // Keeps only the report that completes a file and drops direct repeats, so each file leaves one
  // entry however many steps it took.
  client_->SetOnZipProgress([&](void *, int64_t max, int64_t pos, const std::string &msg) {
    if (pos == max && (progress.empty() || progress.back() != msg)) progress.push_back(msg);
  });
  auto file = [](const std::string &name, const std::string &content) {
    return push(5008, [&](auto &w) {
      w.WriteString(name);
      platform::TMemoryStream s(content);
      w.WriteStream(s);
    });
  };
  // Both separators count: "..\\..\\Windows\\evil.dll" becomes "evil.dll" and "/etc/cron.d/job"
  // becomes "job". For ".." and "" no name is left, so no handler runs, but their content must
  // still be taken off the connection, or "after.z01" would not be decoded.
  pushThenTrue(file("VYR_BACKUP.zip", "zip") + file("..\\..\\Windows\\evil.dll", "x") +
               file("/etc/cron.d/job", "y") + file("..", "dropped") + file("", "dropped too") +
               file("after.z01", "z"));
  EXPECT_TRUE(client_->BackupAndReceiveBackupFile(DB, true));
  EXPECT_EQ(received, (std::vector<std::string>{"VYR_BACKUP.zip=zip", "evil.dll=x", "job=y", "after.z01=z"}));
  // Progress shows the name as the peer sent it, path included, while the receive handler gets the
  // bare one. The two dropped files report nothing.
  EXPECT_EQ(progress, (std::vector<std::string>{"VYR_BACKUP.zip", "..\\..\\Windows\\evil.dll",
                                                "/etc/cron.d/job", "after.z01"}));
  EXPECT_EQ(env_.tmpEntries(), 0u);

  client_->SetOnReceiveFile(nullptr); // nobody takes the file: read into a temporary file all the same
  EXPECT_TRUE(client_->BackupAndReceiveBackupFile(DB, true));
  EXPECT_EQ(env_.tmpEntries(), 0u);
}

// The service asks for files and may ask to have the origin deleted. That wish is granted only for
// paths the caller listed in this call; here it is sent for all three, one of them not listed.
TEST_F(ClientComponent, OnlyFilesThatThisCallNamedAreDeletedAfterSending) {
  const fs::path own1 = env_.dir() / "VYR_BACKUP.z01", own2 = env_.dir() / "VYR_BACKUP.zip";
  const fs::path foreign = env_.dir() / "precious.fdb";
  test::writeFile(own1, "part one");
  test::writeFile(own2, "part two");
  test::writeFile(foreign, "keep me");
  std::vector<std::string> asked;
  // The handler gets the stream pointer by reference and so has three choices: fill the stream it
  // was given, put another in its place, or leave it empty.
  client_->SetOnSendFile([&](void *, const std::string &id, std::unique_ptr<platform::TStream> &s) {
    asked.push_back(id);
    if (id == own1.string()) {
      s->WriteString(test::readFile(id)); // fills the given temporary stream
    } else if (id == "precious.fdb") {
      // This id arrives as a bare name because the call did not list the path, while listed files
      // keep their full path, as the comparison with own1 shows.
      s = std::make_unique<platform::TMemoryStream>(std::string("replaced"));
    } // own2: left empty
  });
  std::mutex m;
  std::vector<std::string> serverGot;
  // The two texts and the Boolean of the request must be read first. The file contents come back
  // over the same connection, so ReadStream would otherwise start in the middle of the parameters.
  server_.Script([&](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
    io.ReadString();
    io.ReadString();
    io.ReadBoolean();
    for (const std::string &id : {own1.string(), foreign.string(), own2.string()}) {
      io.WriteInt64(5010);
      io.WriteString(id);
      io.WriteBoolean(true); // delete origin
      platform::TMemoryStream content;
      io.ReadStream(&content);
      std::lock_guard l(m);
      serverGot.push_back(content.DataString());
    }
    io.WriteEnd();
    io.WriteBoolean(true);
  });
  // Several files are passed in one text, separated by a comma and a space. This list decides
  // which origins may be deleted.
  EXPECT_TRUE(client_->SendAndRestoreBackupFile(DB, own1.string() + ", " + own2.string(), true));
  EXPECT_EQ(asked, (std::vector<std::string>{own1.string(), "precious.fdb", own2.string()}));
  std::lock_guard l(m);
  // Nothing from the file on disk is sent in place of what the handler supplied: "precious.fdb"
  // arrives as "replaced", and the second own file as an empty stream.
  EXPECT_EQ(serverGot, (std::vector<std::string>{"part one", "replaced", ""}));
  EXPECT_FALSE(fs::exists(own1));
  EXPECT_FALSE(fs::exists(own2)) << "deleted even though its handler sent nothing";
  EXPECT_EQ(test::readFile(foreign), "keep me") << "the service named a file that this call never sent";
  EXPECT_EQ(env_.tmpEntries(), 0u);
}

// A download must replace its target only once it is complete. Both overloads are tried with a
// refusal, and the file one also with a transfer that breaks off.
TEST_F(ClientComponent, ADownloadTheServiceCannotOpenFailsWithoutTouchingTheTarget) {
  // The service answers the end marker and False where the File would be.
  server_.Script([](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
    io.ReadString();
    io.WriteEnd();
    io.WriteBoolean(false);
  });
  const fs::path target = env_.dir() / "existing.txt";
  test::writeFile(target, "old content");
  EXPECT_FALSE(client_->DownloadFile("/srv/missing", target.string()));
  EXPECT_EQ(test::readFile(target), "old content");
  // The trailing dot in the prefix keeps "existing.txt" itself out of the count, so only leftovers
  // named after it are found.
  auto partials = [&] {
    int n = 0;
    for (auto &e : fs::directory_iterator(env_.dir().path()))
      n += e.path().filename().string().starts_with("existing.txt.");
    return n;
  };
  EXPECT_EQ(partials(), 0);
  platform::TMemoryStream stream(std::string("kept"));
  EXPECT_FALSE(client_->DownloadFile("/srv/missing", stream));
  EXPECT_EQ(stream.DataString(), "kept");

  // A download cut off half-way leaves the old file too.
  server_.Script([](TIdIOHandlerHelper &io, platform::TTcpConnection &c, int64_t) {
    io.ReadString();
    // Builds the full wire form of a 100-byte stream but sends just its first 30 bytes, so the
    // connection ends before the content it announced has arrived.
    const std::string head = test::wire([](auto &w) {
      platform::TMemoryStream s(std::string(100, 'n'));
      w.WriteStream(s);
    });
    c.WriteBytes(head.data(), 30);
  });
  EXPECT_FALSE(client_->DownloadFile("/srv/big", target.string()));
  EXPECT_EQ(test::readFile(target), "old content");
  EXPECT_EQ(partials(), 0) << "the partial file is removed";
}

TEST_F(ClientComponent, EveryConnectionProbesASilentPeerWithKeepalive) {
  // Looks at the client's own socket (same process) while the server holds the call.
  std::mutex m;
  int keepalive = -1, idle = -1, interval = -1, count = -1;
  // The port the server sees as its peer is the local port of the client's socket. Since both ends
  // live in this process, that is enough to find the client's descriptor.
  server_.Script([&](TIdIOHandlerHelper &io, platform::TTcpConnection &c, int64_t) {
    const uint16_t clientPort = c.PeerPort();
    DIR *fds = ::opendir("/proc/self/fd");
    while (dirent *e = ::readdir(fds)) {
      const int fd = std::atoi(e->d_name);
      sockaddr_in local{};
      socklen_t len = sizeof local;
      // Passes over the standard streams, descriptors that are not sockets (getsockname fails on
      // them) and sockets with another local port, among them the server's own end of this
      // connection.
      if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) != 0 ||
          local.sin_family != AF_INET || ntohs(local.sin_port) != clientPort)
        continue;
      std::lock_guard l(m);
      socklen_t n = sizeof(int);
      ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &n);
      ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &n);
      ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &n);
      ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, &n);
    }
    ::closedir(fds);
    // The answer goes out only after the options were read: until it arrives the client waits, and
    // its socket is sure to be open.
    io.WriteEnd();
    io.WriteString("{G}");
  });
  EXPECT_EQ(client_->GetMachineGUID(), "{G}");
  std::lock_guard l(m);
  EXPECT_NE(keepalive, 0);
  EXPECT_EQ(idle, TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread::KeepAliveIdleSeconds);
  EXPECT_EQ(interval,
            TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread::KeepAliveIntervalSeconds);
  EXPECT_EQ(count, TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread::KeepAliveProbeCount);
}

// The handler runs on the caller's thread while UploadFile waits, so the list needs no lock.
TEST_F(ClientComponent, UploadProgressReportsTheSourcePathOnTheCallersThread) {
  const fs::path source = env_.dir() / "up.bin";
  test::writeFile(source, std::string(300000, 'u'));
  std::vector<std::string> reports;
  client_->SetOnZipProgress([&](void *, int64_t max, int64_t pos, const std::string &msg) {
    reports.push_back(std::to_string(max) + "/" + std::to_string(pos) + " " + msg +
                      (std::this_thread::get_id() == caller_ ? "" : " elsewhere"));
  });
  server_.Script([](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
    // The target path and the whole content have to be consumed before the answer, or the client's
    // sending would not be matched by a reader.
    io.ReadString();
    io.ReadStream(nullptr);
    io.WriteEnd();
    io.WriteBoolean(true);
  });
  EXPECT_TRUE(client_->UploadFile(source.string(), "/srv/up.bin"));
  ASSERT_FALSE(reports.empty());
  // Progress is on a scale of 100, not in bytes: the 300000 bytes end as "100/100". Only the last
  // report is compared, as the steps before it are not fixed.
  EXPECT_EQ(reports.back(), "100/100 " + source.string());
  EXPECT_FALSE(client_->UploadFile((env_.dir() / "missing").string(), "/srv/up.bin"));
}

// With a time-out set, connecting must still end in a working connection or in a plain connection
// error.
TEST_F(ClientComponent, AConnectTimeOutStillConnectsAndStillFailsOnARefusedPort) {
  int errors = 0;
  client_->SetOnConnectionError([&](void *) { ++errors; });
  client_->SetConnectionTimeOut(5000);
  server_.Script([](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
    io.WriteEnd();
    io.WriteString("{G}");
  });
  EXPECT_EQ(client_->GetMachineGUID(), "{G}");
  uint16_t deadPort;
  {
    platform::TTcpServer probe;
    probe.Listen("127.0.0.1", 0);
    deadPort = probe.Port();
  }
  client_->SetPort(deadPort);
  EXPECT_EQ(client_->GetMachineGUID(), "n/a");
  // One error in total: the successful call reported none, the refused port exactly one.
  EXPECT_EQ(errors, 1);
}

TEST_F(ClientComponent, WithAMainDispatcherTheMainThreadHandlersRunThere) {
  // A GUI program installs its main dispatcher; a call from a worker thread then has its progress
  // handlers run on the main thread, which pumps by itself while the worker only waits.
  auto main = std::make_shared<platform::TDispatcher>();
  // The main dispatcher is global to the process, so it is taken away again at the end; otherwise
  // later tests would have their handlers sent to a thread that no longer pumps.
  platform::TDispatcher::SetMain(main);
  std::vector<std::string> where;
  client_->SetOnGBAKProgress([&](void *, const std::string &line) {
    where.push_back(line + (std::this_thread::get_id() == caller_ ? " on main" : " elsewhere"));
  });
  pushThenTrue(push(5003, [](auto &w) { w.WriteString("eins"); }) +
               push(5003, [](auto &w) { w.WriteString("zwei"); }));
  std::atomic<bool> done{false};
  bool result = false;
  // The call needs a thread of its own. It blocks until its handlers have run, and those run only
  // while this thread processes messages, so joining the worker before the loop would leave both
  // waiting for each other.
  std::thread worker([&] {
    result = client_->EnumAliases(false);
    done = true;
  });
  while (!done) {
    main->ProcessMessages();
    // The limited wait lets the loop look at the flag again even when no further message arrives
    // after the call has ended.
    main->WaitForMessages(std::chrono::milliseconds(10));
  }
  worker.join();
  platform::TDispatcher::SetMain(nullptr);
  // The result is a plain bool; it may be read here because the join orders the worker's write
  // before it.
  EXPECT_TRUE(result);
  EXPECT_EQ(where, (std::vector<std::string>{"eins on main", "zwei on main"}));
}

// The exception belongs to the caller and must reach it, unlike one from a push handler, but not
// before the call's thread has finished: otherwise that thread could go on using what the caller
// is already unwinding.
TEST_F(ClientComponent, AnExceptionOfTheCallersOwnWaitHandlerLeavesAfterTheCallHasEnded) {
  // The server holds the call open; the caller's wait handler raises on its first pass.
  server_.Script([](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
    io.ReadBoolean();
    try {
      // When the client closes the connection this read throws. Catching it lets the script end
      // normally.
      io.ReadInt64(); // blocks until the client gives up
    } catch (const std::exception &) {
    }
  });
  client_->SetOnProcessMessages([](void *) { throw std::runtime_error("user pressed cancel"); });
  EXPECT_THROW(client_->EnumAliases(false), std::runtime_error);
  // Checked directly after the throw, without waiting, so the call must already be over when the
  // exception arrives.
  EXPECT_EQ(client_->RunningCallCount(), 0u);
  client_->SetOnProcessMessages(nullptr);
  server_.Script([](TIdIOHandlerHelper &io, platform::TTcpConnection &, int64_t) {
    io.ReadBoolean();
    io.WriteEnd();
    io.WriteBoolean(true);
  });
  // The component stays usable after the aborted call, once the throwing handler is removed.
  EXPECT_TRUE(client_->EnumAliases(false));
}

TEST(ClientComponentRelease, AHandlerMayReleaseTheComponentWhileItsCallWaits) {
  // The caller's wait handler, and a push handler that runs on the caller's thread, each drop the
  // last reference to the component while its call is still open: the call ends, the component goes.
  struct Case {
    const char *what;
    bool fromPush;
  } cases[] = {{"wait handler", false}, {"push handler", true}};
  for (const auto &c : cases) {
    test::ClientEnvironment env;
    test::ScriptedServer server;
    server.Script([&c](TIdIOHandlerHelper &io, platform::TTcpConnection &connection, int64_t) {
      io.ReadBoolean();
      if (c.fromPush) {
        // Sent only in the push case, so that a progress handler runs on the caller's thread; in
        // the other case the wait alone triggers the release.
        const std::string p = push(5003, [](auto &w) { w.WriteString("eins"); });
        connection.WriteBytes(p.data(), p.size());
      }
      try {
        io.ReadInt64(); // holds the call open until the client gives up
      } catch (const std::exception &) {
      }
    });
    IVESK_MaintenanceServicesPtr service =
        TVESK_MaintenanceServices::CreateService("127.0.0.1", server.Port());
    // Observes the component without keeping it alive. The shared pointer above is the test's only
    // strong reference.
    std::weak_ptr<IVESK_MaintenanceServices> watch = service;
    int released = 0;
    auto release = [&](void *) {
      // The wait handler can be called again after it has let go, when the pointer is already
      // null. Returning here keeps the count at 1.
      if (!service) return;
      ++released;
      service.reset();
    };
    if (c.fromPush)
      service->SetOnGBAKProgress([&](void *sender, const std::string &) { release(sender); });
    else
      service->SetOnProcessMessages(release);
    // The call goes through a plain pointer so that the test holds no further reference; the
    // component has to stay alive by its own means until EnumAliases returns.
    IVESK_MaintenanceServices *raw = service.get();
    EXPECT_FALSE(raw->EnumAliases(false)) << c.what;
    EXPECT_EQ(released, 1) << c.what;
    // By the time the call has returned, whatever kept the component alive during it must be gone
    // too, or the weak pointer would still find it.
    EXPECT_TRUE(watch.expired()) << c.what;
  }
}
