#pragma once
// Maintenance tools: two classes of class functions used throughout the service.
//
// TGlobals: where the settings file lies, the machine identity (value "MachineGUID" of the machine
// key store) and the service's temporary folder (from the settings file).
//
// TVESK_Maintenance_Tools: single-file operations with progress over the file-operation batch,
// packing one file into a ZIP archive in place and unpacking it again, string and file encipherment,
// a folder walk, connection-string helpers, the VYR connection type, and the process-wide client
// lock that serialises pushes to clients. The progress links turn the progress reports of the file
// operations, the archive layer and the cipher into one TProgress_Proc call with Max 100 and a
// percentage.
//
// Threads: every operation may run on any thread; the tools keep no state beyond the client lock,
// which is re-entrant per thread (a thread may nest LockClient / UnLockClient pairs).
// Errors: the shell-style operations report failure through their result; CompressFile,
// DecompressFile and ReadZipComment raise platform::EZipError (EZipFileFailure for one file's
// failure) or EMaintenanceTools; ServerTempDir raises when the settings file cannot be read. Key
// texts never appear in an error text.

#include "platform/ZipArchive.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>

namespace vesk::service {

class EMaintenanceTools : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Receives progress: the tools always pass Max 100 and a percentage as Position.
using TProgress_Proc = std::function<void(void *Sender, int64_t Max, int64_t Position)>;

class TGlobals {
public:
  // The folder above the program's folder, a path delimiter and "DSSettings.dat".
  static std::string DSSettingsFile();
  // The braced GUID text stored as "MachineGUID" under SOFTWARE\VESK Software\Install\Vesk-Server
  // of the machine key store, created (once per machine, also when several processes ask at the
  // same moment) when missing. Empty when the key store cannot be read or written.
  static std::string MachineGUID();
  // TempDirectory of the backup and restore settings in the settings file. Raises the stream or
  // settings error when the file cannot be read.
  static std::string ServerTempDir();
  // Replaces the settings file's place (tests, tools); an empty text restores the default.
  static void SetDSSettingsFile(const std::string &file);

  static constexpr const char *MachineKey = "SOFTWARE\\VESK Software\\Install\\Vesk-Server";
  static constexpr const char *MachineValue = "MachineGUID";
};

class TVESK_Maintenance_Tools {
public:
  // The parts of a found file that the folder walk hands out.
  struct TSearchRec {
    std::string Name; // without folder
    int32_t Attr = 0; // faReadOnly 1, faHidden 2 (name starts with "."), faArchive 32
    int64_t Size = 0;
    int32_t Time = 0; // last write, packed DOS date and time of the local zone
    std::time_t LastWrite = 0;
  };
  using TFileEnumProc = std::function<void(const std::string &Path, const TSearchRec &SearchRec)>;

  class TCustomProgressLink {
  public:
    explicit TCustomProgressLink(TProgress_Proc aProgressProc) : FProgress_Proc(std::move(aProgressProc)) {}
    virtual ~TCustomProgressLink() = default;
    // Calls the procedure (when set) with Max 100 and Trunc(Position / Max * 100), 0 when Max <= 0.
    void ReportProgress(int64_t Max, int64_t Position);

  protected:
    TProgress_Proc FProgress_Proc;
  };
  class TShellProgressLink : public TCustomProgressLink {
  public:
    using TCustomProgressLink::TCustomProgressLink;
    void ReceiveProgress(void *Sender, int32_t aWorkTotal, int32_t aWorkSoFar);
  };
  class TZipForgeProgressLink : public TCustomProgressLink {
  public:
    using TCustomProgressLink::TCustomProgressLink;
    void ReceiveProgress(double Progress);
    // Ends the archive operation with the archive layer's message.
    [[noreturn]] void ProcessFailure(const std::string &FileName, int ErrorCode,
                                     const std::string &ErrorMessage);
  };
  class TEncryptProgressLink : public TCustomProgressLink {
  public:
    using TCustomProgressLink::TCustomProgressLink;
    void ReceiveProgress(int64_t aMax, int64_t aPosition);
  };

  // One operation each, run with fofAllowUndo, fofFilesOnly, fofNoConfirmation, fofNoConfirmMkDir,
  // fofNoErrorUi, fofSilent. Copy, move and rename take literal names; SHDelete takes a file, a
  // folder or a mask.
  static bool SHCopyFile(const std::string &aSource, const std::string &aDestination,
                         const TProgress_Proc &aProgressProc = {});
  static bool SHMoveFile(const std::string &aSource, const std::string &aDestination,
                         const TProgress_Proc &aProgressProc = {});
  // aDestination: the new name (a bare name, or a path whose file name is taken).
  static bool SHRenameFile(const std::string &aSource, const std::string &aDestination,
                           const TProgress_Proc &aProgressProc = {});
  static bool SHDelete(const std::string &aName, const TProgress_Proc &aProgressProc = {});
  static bool SHCreateDirectory(const std::string &aDirectory, const TProgress_Proc &aProgressProc = {});
  static bool DeleteDirectory(const std::string &ADirName);

  // Replaces aFileName by a ZIP archive holding it as one entry without folder (deflate level
  // aCompressionMode, ZIP64, the comment in Windows-1252 when not blank, WinZip AES-256 with the
  // product key text when aWithEncryption). True when the archive replaced the file; on an error
  // the file stays as it was and the error is raised.
  static bool CompressFile(const std::string &aFileName, uint8_t aCompressionMode,
                           const std::string &aComment, const TProgress_Proc &aProgressProc,
                           bool aWithEncryption);
  // Unpacks the archive aFileName into its folder and removes the archive. False, with the file
  // unchanged under its name, when it is no valid archive. An error during extraction is raised;
  // the archive then keeps its name. Entry names are reduced to bare names; names that would leave
  // the folder raise.
  static bool DecompressFile(const std::string &aFileName, const TProgress_Proc &aProgressProc = {});
  // The comment of an archive as UTF-8; empty when the file does not exist. Raises when an existing
  // file is no readable archive.
  static std::string ReadZipComment(const std::string &aZipFileName);

  // Rijndael with the SHA-256 hash of aKeyString as key (the password tools' encoder).
  static std::string EncryptString(const std::string &aSource, const std::string &aKeyString);
  static std::string DecryptString(const std::string &aSource, const std::string &aKeyString);
  static void EncryptFile(const std::string &aFileName, const TProgress_Proc &aProgressProc,
                          const std::string &aKeyString);
  // The inverse of EncryptFile.
  static void DecryptFile(const std::string &aFileName, const TProgress_Proc &aProgressProc,
                          const std::string &aKeyString);

  // Every non-folder entry of aPath matching aFileMask, in the order the file system returns
  // them; with aRecurseDirectories then every sub-folder whose name does not start with "."
  // (symbolic links to folders are not followed).
  static void EnumFiles(const std::string &aPath, const std::string &aFileMask, bool aRecurseDirectories,
                        const TFileEnumProc &aEnumProc);

  static std::string ExtractDatabaseFile(const std::string &aConnectionString);
  static std::string ExtractServerName(const std::string &aConnectionString);
  static int32_t ExtractServerPort(const std::string &aConnectionString);

  // The machine identity text of the maintenance service at Host:Port (raises on failure), through
  // the reader the client component installs at program start; without one it raises
  // EMaintenanceTools. "Is the VYR database here" (VESK_Maintenance.VYRHost.h) asks through it.
  using TRemoteMachineGUIDReader = std::function<std::string(const std::string &Host, int32_t Port)>;
  static void SetRemoteMachineGUIDReader(TRemoteMachineGUIDReader reader);
  static std::string RemoteMachineGUID(const std::string &Host, int32_t Port);

  // The braced GUID made at program start that names this process's client lock.
  static std::string LockMutexName();
  // Takes the process-wide client lock (re-entrant per thread); true when taken. Waits at most
  // ClientLockWait, so a holder that hangs never stops another thread for good.
  static bool LockClient();
  // Releases one level of the calling thread's client lock; does nothing when it holds none. When
  // the thread holds no level any more, runs the work handed to WhenClientLockReleased; the first
  // error of that work is kept for RaiseReleaseFailure. Never raises.
  static void UnLockClient();
  // Raises (once) the error kept by UnLockClient on this thread, if any.
  static void RaiseReleaseFailure();
  static bool HoldsClientLock();
  // Runs AWork now when the calling thread holds no client lock, else when it lets go of the last
  // level; work with the same non-null AKey is queued once. So a push is written to a socket (which
  // may block on a client that stopped reading) only outside the lock.
  static void WhenClientLockReleased(const void *AKey, std::function<void()> AWork);
  static constexpr std::chrono::milliseconds ClientLockWait{5000};

  static std::string VeskTempDirectory();

  // The product key text: the archive password and the key of enciphered wire strings.
  static std::string ProductKeyText();
};

// The client lock around one push handler of a call: the levels such scopes hold on a thread are
// counted, so that a caller that waits for a call can give them back meanwhile (TClientLockRelease).
// Nothing is taken when LockClient gives up; Taken tells.
class TClientLockScope {
public:
  TClientLockScope();
  ~TClientLockScope();
  TClientLockScope(const TClientLockScope &) = delete;
  TClientLockScope &operator=(const TClientLockScope &) = delete;
  bool Taken() const { return taken_; }

private:
  bool taken_;
};

// Gives back the levels of the client lock that this thread's TClientLockScopes hold, for the
// length of a wait, so that a call started from a push handler can deliver its own pushes; takes
// them again at the end.
class TClientLockRelease {
public:
  TClientLockRelease();
  ~TClientLockRelease();
  TClientLockRelease(const TClientLockRelease &) = delete;
  TClientLockRelease &operator=(const TClientLockRelease &) = delete;

private:
  int levels_;
};

} // namespace vesk::service
