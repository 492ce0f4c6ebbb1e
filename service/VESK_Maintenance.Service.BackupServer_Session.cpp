#include "service/VESK_Maintenance.Service.BackupServer_Session.h"

#include "base/Prj_Debug.h"
#include "config/IPV4_Unit.h"
#include "platform/ServerFiles.h"
#include "service/TBackupServer_Callback.h"
#include "service/TDSServer_Information.h"
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"
#include "service/VESK_Maintenance.Service.DatabaseCommands.h"
#include "service/VESK_Maintenance.Service.RestoreCommands.h"
#include "service/VESK_Maintenance.Service.ServerActions.h"
#include "service/VESK_Maintenance.Service.ServerCommands.h"
#include "service/VESK_Maintenance.Tools.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

namespace vesk::service {

using platform::ETcpError;

namespace {

std::atomic<bool> &serveCommandUnits() {
  static std::atomic<bool> serve{true};
  return serve;
}

std::atomic<std::chrono::milliseconds> &loginGraceTime() {
  static std::atomic<std::chrono::milliseconds> grace{TBackupServer_Session::LoginGraceTime};
  return grace;
}

// 6: the extra targets live as long as the connection, so they are held to a small size.
bool addExtraTarget(const IDS_CallbackPtr &cb, const std::string &alias) {
  const auto &names = TDSServer_Custom::DSServerInfo().AliasNames();
  size_t bytes = alias.size();
  for (const auto &name : names)
    bytes += name.size();
  if (names.size() >= TBackupServer_Session::MaxExtraTargets ||
      bytes > TBackupServer_Session::MaxExtraTargetBytes) {
    if (cb)
      DoCallback("Zusätzliches Sicherungsziel abgelehnt: höchstens " +
                     std::to_string(TBackupServer_Session::MaxExtraTargets) + " Aliase mit zusammen " +
                     std::to_string(TBackupServer_Session::MaxExtraTargetBytes / 1024) +
                     " KiB je Verbindung!",
                 cb);
    return false;
  }
  TDSServer_Custom::DSServerInfo().AddAliasToAliasNames(alias);
  return true;
}

using TExcClass = TCommandExcClass;
void writeBool(TIdIOHandlerHelper &io, const bool &v) {
  io.WriteBoolean(v);
}
void writeStr(TIdIOHandlerHelper &io, const std::string &v) {
  io.WriteString(v);
}
void writeEncrypted(TIdIOHandlerHelper &io, const std::string &v) {
  io.WriteEncryptedString(v);
}

// A file target that, once a write has failed (disk full, I/O error), drops the rest of the
// content, so that the whole Stream is still read off the connection. A size the file cannot take
// is still refused up front.
class DrainAfterFailureStream : public platform::TStream {
public:
  explicit DrainAfterFailureStream(platform::TStream &inner) : inner_(inner) {}
  bool Failed() const { return failed_; }
  size_t Read(void *, size_t) override { return 0; }
  size_t Write(const void *buffer, size_t count) override {
    if (!failed_) {
      try {
        inner_.WriteBuffer(buffer, count);
      } catch (...) {
        failed_ = true;
      }
    }
    return count;
  }
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override {
    return failed_ ? 0 : inner_.Seek(offset, origin);
  }
  int64_t GetSize() override { return failed_ ? 0 : inner_.GetSize(); }
  void SetSize(int64_t newSize) override {
    if (!failed_) inner_.SetSize(newSize);
  }
  bool HasRoomFor(int64_t newSize) override { return inner_.HasRoomFor(newSize); }

private:
  platform::TStream &inner_;
  bool failed_ = false;
};

// 16: stores the client's file. It goes to a temporary file beside the target that replaces the
// target only when every byte arrived and was written; the target must be a regular file when it
// exists (a FIFO or a device is never opened). A file that cannot be created still has its content
// read (and dropped), so the connection stays in step.
bool receiveClientFile(TIdIOHandlerHelper &io, const std::string &path) {
  std::unique_ptr<platform::TIncomingServerFile> file;
  struct stat st {};
  const bool usable = !TDSServer_ServerActions::HasControlCharacters(path) &&
                      (::lstat(path.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode));
  try {
    if (usable) file = std::make_unique<platform::TIncomingServerFile>(path);
  } catch (const std::exception &) {
  }
  if (!file) {
    io.ReadStream(nullptr);
    return false;
  }
  DrainAfterFailureStream target(*file);
  io.ReadStream(&target);
  if (target.Failed()) return false;
  try {
    file->Commit();
  } catch (const std::exception &) {
    return false;
  }
  return true;
}

// 15: a regular file of the server; a name with a control character (a NUL would cut it short) is
// refused like a file that cannot be opened.
void sendServerFile(TIdIOHandlerHelper &io, const std::string &path) {
  if (TDSServer_ServerActions::HasControlCharacters(path))
    throw platform::EFOpenError("Cannot open file: control character in the name");
  io.WriteFile(path);
}

using TCommand = std::function<void(TIdIOHandlerHelper &, const IDS_CallbackPtr &)>;

const std::map<int64_t, TCommand> &commandTable() {
  static const std::map<int64_t, TCommand> table = {
      {5, // clear the extra backup targets
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &) {
         RunCommand<bool>(
             io, TExcClass::F, false, false,
             [](bool &r) {
               TDSServer_Custom::DSServerInfo().AliasNames().clear();
               r = true;
             },
             writeBool);
       }},
      {6, // add an extra backup target
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &cb) {
         RunCommand<bool>(
             io, TExcClass::F, false, false,
             [&](bool &r) {
               std::string alias = io.ReadString();
               r = addExtraTarget(cb, alias);
             },
             writeBool);
       }},
      {15, // send a server file to the client
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &) {
         RunCommand<bool>(
             io, TExcClass::C, false, false,
             [&](bool &r) {
               std::string path = io.ReadString();
               sendServerFile(io, path);
               r = true;
             },
             writeBool);
       }},
      {16, // store a client file on the server
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &) {
         RunCommand<bool>(
             io, TExcClass::C, false, false,
             [&](bool &r) {
               std::string path = io.ReadString();
               r = receiveClientFile(io, path);
             },
             writeBool);
       }},
      {26, // resolve a host name
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &) {
         RunCommand<std::string>(
             io, TExcClass::C, "", "0.0.0.0",
             [&](std::string &r) {
               std::string host = io.ReadString();
               r = TDSServer_Custom::IpFromHost(host);
             },
             writeStr);
       }},
      {51, // version of the service: the end marker goes out before the version is read
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &) {
         io.WriteEnd();
         io.WriteString(TDSServer_Custom::ServerVersion());
       }},
      {54, // user name of the database user
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &) {
         RunCommand<std::string>(
             io, TExcClass::F, "n/a", "n/a",
             [](std::string &r) { r = TDSServer_Custom::DSServerInfo().User().GetUserName(); },
             writeEncrypted);
       }},
      {55, // password of the database user
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &) {
         RunCommand<std::string>(
             io, TExcClass::F, "n/a", "n/a",
             [](std::string &r) { r = TDSServer_Custom::DSServerInfo().User().GetPassWord(); },
             writeEncrypted);
       }},
      {56, // password of the write-access user
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &) {
         RunCommand<std::string>(
             io, TExcClass::F, "n/a", "n/a",
             [](std::string &r) { r = TDSServer_Custom::DSServerInfo().WriteAccessUserObj().GetPassWord(); },
             writeEncrypted);
       }},
      {57, // does a file exist on the server (links followed)
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &) {
         RunCommand<bool>(
             io, TExcClass::F, false, false,
             [&](bool &r) {
               std::string path = io.ReadString();
               std::error_code ec;
               r = std::filesystem::exists(path, ec);
             },
             writeBool);
       }},
      {1000, // identity of the machine
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &) {
         std::string guid = TGlobals::MachineGUID();
         io.WriteEnd();
         io.WriteString(guid);
       }},
  };
  return table;
}

} // namespace

TBackupServer_Session::TBackupServer_Session(platform::TIOHandler *AContext)
    : TCustomServerSessionImpl(AContext), FCB(std::make_shared<TBackupServer_Callback>(*AContext)) {}

bool TBackupServer_Session::ValidateSession(std::vector<std::string> &AMessages) {
  if (!TCustomServerSessionImpl::ValidateSession(AMessages)) return false;
  // Raises "Not a valid IPV4 Address!" for a peer that is no dotted IPv4 address.
  config::TIPV4Address address = config::TIPV4Address::FromString(FContext->PeerIP());
  if (!TDSServer_Custom::DSServerInfo().IPRangeList().IPAllowed(address)) {
    AMessages.push_back("Ihre IP(" + address.ToString() + ") wurde vom Wartungsdienst nicht akzeptiert.");
    return false;
  }
  return true;
}

void TBackupServer_Session::HandleContext() {
  TIdIOHandlerHelper io(*FContext);
  // Until identity and command number are in, a peer holds a connection slot for free.
  FContext->SetReadDeadline(std::chrono::steady_clock::now() + loginGraceTime().load());
  std::vector<std::string> messages;
  if (!ValidateSession(messages)) {
    std::string text;
    for (const auto &m : messages)
      text += m + "\r\n";
    io.WriteError(text);
    FContext->Close();
    return;
  }
  base::DebugTrace("CMD_OK");
  io.WriteOK();
  const int64_t command = io.ReadInt64();
  FContext->SetReadDeadline(std::nullopt);
  dispatch(command);
}

void TBackupServer_Session::SetLoginGraceTime(std::chrono::milliseconds AGrace) {
  loginGraceTime().store(AGrace);
}

void TBackupServer_Session::SetServeCommandUnits(bool AServe) {
  serveCommandUnits().store(AServe);
}

void TBackupServer_Session::dispatch(int64_t command) {
  TIdIOHandlerHelper io(*FContext);
  const auto &table = commandTable();
  auto it = table.find(command);
  if (it == table.end()) {
    // The server-level, database and restore commands live in units of their own.
    using TCommandFinder = const TServerLevelCommand *(*)(int64_t);
    static constexpr TCommandFinder kCommandUnits[] = {FindServerLevelCommand, FindDatabaseCommand,
                                                       FindRestoreCommand};
    for (TCommandFinder find : kCommandUnits) {
      const TServerLevelCommand *unitCommand = serveCommandUnits().load() ? find(command) : nullptr;
      if (unitCommand != nullptr) {
        io.WriteOK();
        (*unitCommand)(io, FCB);
        return;
      }
    }
    io.WriteUnsupported();
    return;
  }
  io.WriteOK();
  it->second(io, FCB);
}

void TBackupServer_Session::ServeRequest(platform::TIOHandler &AConnection) {
  IServerSessionPtr session = CreateServerSession<TBackupServer_Session>(&AConnection);
  session->HandleContext();
}

} // namespace vesk::service
