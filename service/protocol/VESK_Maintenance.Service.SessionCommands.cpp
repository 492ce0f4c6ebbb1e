#include "service/protocol/VESK_Maintenance.Service.SessionCommands.h"

#include "platform/ServerFiles.h"
#include "service/jobs/TDSServer_Custom.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "service/VESK_Maintenance.Tools.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

namespace vesk::service {

namespace {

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

} // namespace

void AddSessionCommands(TCommandRegistry &ARegistry) {
  ARegistry.Add(
      TCommandUnit::Session,
      {
          {5, // clear the extra backup targets
           [](const TCommandContext &c) {
             ServeCommand<bool>(c, false, [](bool &r) {
               TDSServer_Custom::DSServerInfo().AliasNames().clear();
               r = true;
             });
           }},
          {6, // add an extra backup target
           [](const TCommandContext &c) {
             ServeCommand<bool>(c, false, [&](bool &r) {
               std::string alias = c.IO.ReadString();
               r = addExtraTarget(c.CB, alias);
             });
           }},
          {15, // send a server file to the client
           [](const TCommandContext &c) {
             ServeCommand<bool>(c, false, [&](bool &r) {
               std::string path = c.IO.ReadString();
               sendServerFile(c.IO, path);
               r = true;
             });
           }},
          {16, // store a client file on the server
           [](const TCommandContext &c) {
             ServeCommand<bool>(c, false, [&](bool &r) {
               std::string path = c.IO.ReadString();
               r = receiveClientFile(c.IO, path);
             });
           }},
          {26, // resolve a host name
           [](const TCommandContext &c) {
             ServeCommand<std::string>(c, "0.0.0.0", [&](std::string &r) {
               std::string host = c.IO.ReadString();
               r = TDSServer_Custom::IpFromHost(host);
             });
           }},
          {51, // version of the service: the end marker goes out before the version is read
           [](const TCommandContext &c) {
             c.IO.WriteEnd();
             c.IO.WriteString(TDSServer_Custom::ServerVersion());
           }},
          {54, // user name of the database user
           [](const TCommandContext &c) {
             ServeCommand<std::string>(
                 c, "n/a", [](std::string &r) { r = TDSServer_Custom::DSServerInfo().User().GetUserName(); },
                 writeEncrypted);
           }},
          {55, // password of the database user
           [](const TCommandContext &c) {
             ServeCommand<std::string>(
                 c, "n/a", [](std::string &r) { r = TDSServer_Custom::DSServerInfo().User().GetPassWord(); },
                 writeEncrypted);
           }},
          {56, // password of the write-access user
           [](const TCommandContext &c) {
             ServeCommand<std::string>(
                 c, "n/a",
                 [](std::string &r) {
                   r = TDSServer_Custom::DSServerInfo().WriteAccessUserObj().GetPassWord();
                 },
                 writeEncrypted);
           }},
          {57, // does a file exist on the server (links followed)
           [](const TCommandContext &c) {
             ServeCommand<bool>(c, false, [&](bool &r) {
               std::string path = c.IO.ReadString();
               std::error_code ec;
               r = std::filesystem::exists(path, ec);
             });
           }},
          {1000, // identity of the machine
           [](const TCommandContext &c) {
             std::string guid = TGlobals::MachineGUID();
             c.IO.WriteEnd();
             c.IO.WriteString(guid);
           }},
      });
}

} // namespace vesk::service
