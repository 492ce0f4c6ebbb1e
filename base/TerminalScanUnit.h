#pragma once
// The terminal bridge: when a program runs in a remote-desktop session, a client extension on the
// user's own computer answers the virtual channel "VESK_T2". Over it the server side sends files to
// the user's computer, fetches files from it, asks it questions, runs files there and drives a scan
// there. This unit holds the wire format (TTerminalCommandRecord), the two transfer procedures and
// every client operation (TTerminalServer_Client), and the detection of the client extension.
//
// Wire format: records of 344 bytes, little-endian, the same both ways; data follows in blocks of at
// most 256 KiB (262144 bytes). Short strings are Windows-1252: a text that it cannot hold is refused
// (ETerminalServerException), never sent with "?". What the peer sends is checked before anything
// is sized: Size at least 0, BlockSize 1 to 262144, BlockCount = Size / BlockSize rounded up, at most
// 256 MiB into a memory stream; a length byte beyond its field is read as the field's size.
//
// Channels are opened and parked through base/VESKWTSAPI32.h; a channel on which a transfer failed
// is closed instead of parked, so that no late answer reaches the next transfer.
//
// The window of a program (base/ui) shows the progress through TTerminalTransferProgress; without
// one nothing is shown.
//
// Threads: a TTerminalServer_Client belongs to the thread that made it; its operations block that
// thread. Cancel may come from any thread: it closes the channel being waited on (a transfer's
// channel while it reads or writes, a scan's while it waits), which ends that wait at once.
// TwainAcquireObsolet reads on a waiting thread of its own and hands its steps to the dispatcher that the
// owning thread pumps (platform/Dispatcher.h). Raises: ETerminalServerException with the channel error text
// on every channel failure, with its own text for refused peer data.

#include "base/VESKWTSAPI32.h"
#include "base/qv_Thread.h"
#include "platform/Dispatcher.h"
#include "platform/Stream.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::base {

class ETerminalServerException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

constexpr std::string_view TerminalChannelName = "VESK_T2";
constexpr std::string_view TerminalChannelErrorText =
    "Terminal Server Extention Library ist nicht installiert oder Verbindung konnte nicht hergestellt "
    "werden.";
constexpr std::string_view TerminalTwainMissingText = "RemoteScanModul VeskTS_Twain.dll nicht installiert";
constexpr std::string_view TerminalZipHeader = "WTS$TRANSFER$ZIP";
constexpr std::string_view TerminalKeepAlive = "(DUMMY)";

constexpr int64_t TerminalBlockSize = 262144;        // the largest block, and the size asked for
constexpr int64_t TerminalCommandBlockSize = 1024;   // in plain commands
constexpr int64_t TerminalMemoryLimit = 268435456;   // 256 MiB into a memory stream at most
constexpr int64_t TerminalScanMemoryLimit = 8388608; // a scan result above 8 MiB goes to a file

[[noreturn]] void RaiseChannelError();

// One command record. Texts are UTF-8 here, Windows-1252 on the wire.
struct TTerminalCommandRecord {
  static constexpr size_t RecordSize = 344;
  static constexpr size_t RequestChars = 50;
  static constexpr size_t FileNameChars = 255;
  static constexpr size_t BlockIndexOffset = 336;
  using TBytes = std::array<uint8_t, RecordSize>;

  int32_t Command = 1;
  std::string Request;
  std::string FileName;
  uint8_t Execute = 0;
  int64_t Size = 0;
  int64_t BlockSize = 0;
  int64_t BlockCount = 0;
  int64_t BlockIndex = 0;

  // Request cut to 50 and FileName to 255 characters; every other byte 0. Raises
  // ETerminalServerException when a text has a character outside Windows-1252.
  TBytes Encode() const;
  // A length byte beyond its field reads as the whole field.
  static TTerminalCommandRecord Decode(const TBytes &bytes);
  // The record as it came, with BlockIndex replaced: the acknowledgement while reading.
  static void PatchBlockIndex(TBytes &bytes, int64_t blockIndex);
};

// Size / blockSize rounded up; 0 for a size of 0 or less.
int64_t TerminalBlockCount(int64_t size, int64_t blockSize);
// Refuses (ETerminalServerException) a reply whose sizes are impossible; see the header's text.
void CheckReplySizes(const TTerminalCommandRecord &reply);

// The first 276 bytes of the client's file "VESKTERM$VERSION".
struct TTerminalClientInfo {
  static constexpr size_t InfoSize = 276;
  static constexpr size_t TwainFlagOffset = 260;
  std::array<uint8_t, InfoSize> Data{};
  int32_t Version() const;
  void SetVersion(int32_t version);
  bool TwainInstalled() const { return Data[TwainFlagOffset] != 0; }
};

struct TTerminalClient_UserInfo {
  std::string CLIENT_STATION_ID;
  std::string CLIENT_COMPUTER_NAME;
  std::string CLIENT_USER_NAME;
};

// Process-wide results of the detection; any thread (copies are handed out).
TTerminalClientInfo TerminalClientInfo();
void SetTerminalClientInfo(const TTerminalClientInfo &info);
// All zero, version 1.
void ResetTerminalClientInfo();
TTerminalClient_UserInfo TerminalClientUserInfo();

// Whether a client extension answers on the channel; false outside a remote session without any
// channel traffic. Fills TerminalClientInfo and TerminalClientUserInfo.
bool DetectTerminalClient();
// The cached answer of DetectTerminalClient; AForce asks again.
bool TerminalClientAvailable(bool AForce);

// The bandwidth limit of the transfer window in KiB/s (0: none); nothing in the system sets it.
extern std::atomic<int32_t> TerminalBandwidthLimitKiB;
// The pause after a progress step at the current speed (bytes/s): speed - limit x 1024, truncated,
// at most 100 ms; 0 without a limit or below it.
int32_t BandwidthPauseMs(double currentSpeedBytesPerSecond, int32_t limitKiB);

// One document of a scan's document set.
struct TScanDocument {
  std::string Name;
  std::string Data;
};
// The document set that the client returns (count, then per entry length, name, data); an entry of
// length 0 or less has nothing more; an entry that claims more than the set holds ends the set.
std::vector<TScanDocument> ReadDocumentSet(platform::TStream &set);

// What a transfer shows; every member does nothing here. Called on the owning thread of the client
// (Cancel: on the thread that cancels).
class TTerminalTransferProgress {
public:
  virtual ~TTerminalTransferProgress() = default;
  // visible: a transfer starts (caption shown) or ends.
  virtual void ShowTransferProgress(bool /*visible*/, const std::string & /*caption*/,
                                    const std::string & /*format*/) {}
  virtual void UpdateTransferProgress(int64_t /*position*/, int64_t /*total*/) {}
  virtual void SetActionText(const std::string & /*text*/) {}
  virtual void AddLogLine(const std::string & /*text*/) {}
  virtual void SetCancelEnabled(bool /*enabled*/) {}
  // The scan's waiting thread ended, or Cancel.
  virtual void HideWindow() {}
};

class TTerminalServer_Client;
using TTwainFetched = std::function<void(platform::TMemoryStream &M, const std::string &DocumentName)>;
using TTerminalServer_Progress = std::function<void(int64_t position, int64_t Maximal)>;
using TTerminalNotifyEvent = std::function<void(TTerminalServer_Client &Sender)>;

class TWaitingThread;

class TTerminalServer_Client {
public:
  // progress may be null (nothing is shown); it must outlive the client.
  explicit TTerminalServer_Client(TTerminalTransferProgress *progress = nullptr);
  // Ends a scan still waiting (its channel is closed) and joins its thread.
  ~TTerminalServer_Client();
  TTerminalServer_Client(const TTerminalServer_Client &) = delete;
  TTerminalServer_Client &operator=(const TTerminalServer_Client &) = delete;

  // The two transfer procedures.
  bool ReadStreamFromClient(platform::TStream &Destination, const std::string &FileName, uint32_t ATimeOut,
                            const std::string &AResponseType);
  bool WriteStreamToClient(platform::TStream &ASource, const std::string &FileName, uint8_t Execute);

  // Client operations; below their client version each answers its empty result unused.
  bool CheckMinimalVersion(int32_t MinVersion) const;
  void CheckTwainInstalled() const;
  bool FileFromClientDelete(const std::string &AFileName);
  bool FileFromClientRun(const std::string &AFileName, bool ABlocked);
  bool SendCommand(const std::string &ACommand, const std::string &AFileName);
  bool FileFromClientExists(const std::string &AFileName);
  std::string FileFromClientVersion(const std::string &AFileName);
  int64_t FileFromClientSize(const std::string &AFileName);
  std::string FileFromClientMD5(const std::string &AFileName);
  std::string ClientUSER_ID();
  std::string ClientSTATION_ID();
  std::string ClientUSER_NAME();
  std::string ClientCOMPUTER_NAME();
  bool DirectoryFromClientSelect(std::string &ADirectory);
  // None on any error (not raised).
  std::optional<std::vector<std::string>> FileListFromClient(const std::string &AFilter);
  // False when the server file does not exist (no channel traffic).
  bool CopyFileFromServerToClient(const std::string &ALocalClient, const std::string &ATSServerFilename,
                                  bool DeleteIfExists);
  // Receives into a new file beside the server file and renames it over the old one only when the
  // whole file came; on failure the old file stays as it was.
  bool CopyFileFromClientToServer(const std::string &ALocalClientFilename,
                                  const std::string &ATSServerFilename);

  // Scanning.
  bool TwainSelectSource(bool AThreaded = false);
  // Starts the scan on a waiting thread and returns; the documents arrive through OnTwainFetched
  // when the owning thread pumps its dispatcher, followed by OnScanCloseEvent.
  void TwainAcquireObsolet(bool AThreaded = false);
  std::unique_ptr<platform::TStream> TwainAcquireNew();
  // Raises the channel error when no reply or no file came.
  std::unique_ptr<platform::TStream> StreamFromRequest(const std::string &ARequest);
  // Whether a scan of TwainAcquireObsolet is still under way.
  bool ScanRunning() const;

  // The names of the TWAIN request pair in use (client version and scan settings).
  std::string TwainSelectRequest() const;
  std::string TwainAcquireRequest() const;

  // Progress and window helpers.
  void ShowTransferProgress(bool visible, const std::string &caption, const std::string &format);
  void UpdateTransferProgress(int64_t position, int64_t total);
  void SetChannelCancelHandle(TChannelHandle handle);
  TChannelHandle ChannelCancelHandle() const { return fChannelChancelHandle.load(); }
  void AddLogLine(const std::string &text);
  // Returns handle; 0 raises the channel error.
  static TChannelHandle CheckChannel(TChannelHandle handle);
  // The Cancel button: closes the channel being waited on, logs "A B B R U C H !", calls OnAbortEvent.
  void Cancel();

  const std::string &ReadedFile() const { return fReadedFile; }
  const std::string &ProgressCaption() const { return fProgressCaption; }
  bool UserCanClose() const { return fUserCanClose; }
  void SetUserCanClose(bool value) { fUserCanClose = value; }

  TTerminalServer_Progress TerminalServer_Progress;
  TTwainFetched OnTwainFetched;
  TTerminalNotifyEvent OnAbortEvent;
  TTerminalNotifyEvent OnScanCloseEvent;

private:
  friend class TWaitingThread;
  friend class TCancelScope;
  std::string textQuery(const std::string &request, const std::string &fileName);
  std::optional<std::string> readData(const std::string &request, const std::string &fileName,
                                      uint32_t timeOut);
  bool writeCommand(const std::string &request, const std::string &fileName, uint8_t execute);
  void processScanResult(bool result, const TTerminalCommandRecord &reply);

  TTerminalTransferProgress *fProgress;
  TTerminalTransferProgress fNoProgress;
  std::atomic<TChannelHandle> fChannelChancelHandle{0};
  std::string fProgressCaption;
  std::string fProgressFMT;
  bool fUserCanClose = true;
  std::string fReadedFile;
  std::shared_ptr<TTerminalServer_Client *> fSelf; // tasks of the waiting thread hold it weakly
  TThreadPtr<TWaitingThread> fWaitingThread;
};

} // namespace vesk::base
