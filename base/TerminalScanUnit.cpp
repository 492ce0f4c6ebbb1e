/*
 * Exchanges files, commands and scanned documents with the client computer of a remote session
 * over a virtual channel. Each conversation opens the channel, writes one fixed-size little-endian
 * command record and then, depending on the request, stops, reads a reply record with data blocks,
 * or sends data blocks itself. TChannelUse decides at scope end whether the channel is parked for
 * reuse or closed, and TCancelScope lets Cancel break a transfer that is waiting.
 * DetectTerminalClient has to run first: it fills the process-wide client version, and until then
 * the version checks turn the newer requests away. The obsolete scan waits on its own thread and
 * hands its result back through the dispatcher, while StreamFromRequest waits in the calling
 * thread.
 */
#include "base/TerminalScanUnit.h"

#include "base/Ip_RemoteUnit.h"
#include "base/VESK.Toolbox.h"
#include "base/qv_Twain.h"
#include "base/streamzipUnit.h"
#include "base/xProcs.h"
#include "platform/ByteOrder.h"
#include "platform/NumberFormat.h"
#include "platform/TextEncoding.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace vesk::base {

namespace fs = std::filesystem;
using platform::FileMode;
using platform::TFileStream;
using platform::TMemoryStream;
using platform::TStream;
using TBytes = TTerminalCommandRecord::TBytes;

// BandwidthPauseMs reads a limit of 0 or less as "no limit", so the initial value throttles
// nothing.
std::atomic<int32_t> TerminalBandwidthLimitKiB{0};

// Does not return. Failed opens, broken reads, short writes and time-outs all end here, so callers
// see one exception type and one text for them.
void RaiseChannelError() {
  throw ETerminalServerException(std::string(TerminalChannelErrorText));
}

// ----- the record -----

namespace {

// A short string of at most maxChars characters at `at` (length byte first).
void putShortString(uint8_t *at, size_t maxChars, const std::string &utf8, const char *what) {
  // An unrepresentable character is refused rather than replaced, because a replaced character in
  // a file name would address a different file on the client.
  if (!platform::IsCp1252Representable(utf8))
    throw ETerminalServerException(std::string(what) + " \"" + utf8 +
                                   "\" enthält Zeichen, die der Windows-Zeichensatz nicht darstellen kann.");
  std::string bytes = platform::Utf8ToCp1252(utf8);
  // The cut comes after the conversion, when one character is one byte, so it cannot split a
  // character and the length fits the single length byte.
  if (bytes.size() > maxChars) bytes.resize(maxChars);
  at[0] = static_cast<uint8_t>(bytes.size());
  std::memcpy(at + 1, bytes.data(), bytes.size());
}

std::string getShortString(const uint8_t *at, size_t maxChars, size_t available) {
  // The stored length is not believed: it is limited to the field size and then to the bytes
  // present behind the length byte. A length byte of 200 in a 64-character field with 11 bytes
  // available yields 10 characters.
  size_t length = std::min<size_t>(at[0], maxChars);
  if (available == 0) return {};
  length = std::min(length, available - 1);
  return platform::Cp1252ToUtf8(std::string_view(reinterpret_cast<const char *>(at + 1), length));
}

// The fields follow each other without gaps: the request takes 4 to 54 (length byte and 50
// characters), the name 55 to 310 (length byte and 255 characters), the execute byte 311, then
// 8-byte integers at 312, 320 and 328. Moving one offset breaks the exchange with the client.
constexpr size_t offRequest = 4, offFileName = 55, offExecute = 311, offSize = 312, offBlockSize = 320,
                 offBlockCount = 328;

} // namespace

TBytes TTerminalCommandRecord::Encode() const {
  // Starts zeroed, so the unused tail of a short string goes out as zeros and not as leftover
  // memory.
  TBytes b{};
  platform::PutLittleEndian<int32_t>(b.data(), Command);
  putShortString(b.data() + offRequest, RequestChars, Request, "Die Anfrage");
  putShortString(b.data() + offFileName, FileNameChars, FileName, "Der Name");
  b[offExecute] = Execute;
  platform::PutLittleEndian<int64_t>(b.data() + offSize, Size);
  platform::PutLittleEndian<int64_t>(b.data() + offBlockSize, BlockSize);
  platform::PutLittleEndian<int64_t>(b.data() + offBlockCount, BlockCount);
  platform::PutLittleEndian<int64_t>(b.data() + BlockIndexOffset, BlockIndex);
  return b;
}

TTerminalCommandRecord TTerminalCommandRecord::Decode(const TBytes &b) {
  TTerminalCommandRecord r;
  r.Command = platform::GetLittleEndian<int32_t>(b.data());
  r.Request = getShortString(b.data() + offRequest, RequestChars, RequestChars + 1);
  r.FileName = getShortString(b.data() + offFileName, FileNameChars, FileNameChars + 1);
  r.Execute = b[offExecute];
  r.Size = platform::GetLittleEndian<int64_t>(b.data() + offSize);
  r.BlockSize = platform::GetLittleEndian<int64_t>(b.data() + offBlockSize);
  r.BlockCount = platform::GetLittleEndian<int64_t>(b.data() + offBlockCount);
  r.BlockIndex = platform::GetLittleEndian<int64_t>(b.data() + BlockIndexOffset);
  return r;
}

// Changes only the index inside an encoded record. ReadStreamFromClient uses it to send the
// client's own reply back as an acknowledgement, with all other bytes as they were received.
void TTerminalCommandRecord::PatchBlockIndex(TBytes &bytes, int64_t blockIndex) {
  platform::PutLittleEndian<int64_t>(bytes.data() + BlockIndexOffset, blockIndex);
}

int64_t TerminalBlockCount(int64_t size, int64_t blockSize) {
  if (size <= 0 || blockSize <= 0) return 0;
  // Rounds up: 100 bytes in blocks of 30 give 3 + 1 = 4 blocks, 90 bytes give 3. Testing the
  // remainder avoids adding blockSize - 1 to the size, which could overflow for sizes near the
  // int64 maximum.
  return size / blockSize + (size % blockSize != 0 ? 1 : 0);
}

// Must run before a reply's numbers are used for allocation or loops. Afterwards a non-empty reply
// has a block size within the buffer limit and a block count that matches its size, so the last
// block holds between 1 and BlockSize bytes.
void CheckReplySizes(const TTerminalCommandRecord &reply) {
  auto refuse = [](const std::string &what) {
    throw ETerminalServerException("Ungültige Antwort des Terminal-Clients: " + what);
  };
  if (reply.Size < 0) refuse("negative Größe " + std::to_string(reply.Size) + ".");
  // An empty reply carries no blocks, so its block fields are not looked at.
  if (reply.Size == 0) return;
  if (reply.BlockSize < 1 || reply.BlockSize > TerminalBlockSize)
    refuse("Blockgröße " + std::to_string(reply.BlockSize) + " außerhalb von 1 bis " +
           std::to_string(TerminalBlockSize) + ".");
  if (reply.BlockCount != TerminalBlockCount(reply.Size, reply.BlockSize))
    refuse("Blockanzahl " + std::to_string(reply.BlockCount) + " passt nicht zu " +
           std::to_string(reply.Size) + " Bytes in Blöcken zu " + std::to_string(reply.BlockSize) + ".");
}

// ----- process-wide client state -----

namespace {

// Guards clientInfo and clientUserInfo. It is not recursive, and CheckMinimalVersion takes it
// through TerminalClientInfo, so it must not be held while a client request runs.
std::mutex clientStateMutex;
// Starts as version 1, which is below the lowest version asked for (3), so version-dependent
// requests are declined without traffic until a detection stores the real value.
TTerminalClientInfo clientInfo = [] {
  TTerminalClientInfo i;
  i.SetVersion(1);
  return i;
}();
TTerminalClient_UserInfo clientUserInfo;
// -1 means not yet determined, 0 no client, 1 client present. TerminalClientAvailable fills it and
// keeps the answer.
std::atomic<int> clientAvailable{-1};

} // namespace

int32_t TTerminalClientInfo::Version() const {
  // The version is the first four bytes of the raw block the client sends, so storing that block
  // as a whole also sets the version.
  return platform::GetLittleEndian<int32_t>(Data.data());
}
void TTerminalClientInfo::SetVersion(int32_t version) {
  platform::PutLittleEndian<int32_t>(Data.data(), version);
}

TTerminalClientInfo TerminalClientInfo() {
  std::lock_guard lock(clientStateMutex);
  // Returns a copy made under the lock, so the caller can go on reading it while another thread
  // stores new data.
  return clientInfo;
}

void SetTerminalClientInfo(const TTerminalClientInfo &info) {
  std::lock_guard lock(clientStateMutex);
  clientInfo = info;
}

void ResetTerminalClientInfo() {
  TTerminalClientInfo fresh;
  fresh.SetVersion(1);
  SetTerminalClientInfo(fresh);
}

TTerminalClient_UserInfo TerminalClientUserInfo() {
  std::lock_guard lock(clientStateMutex);
  return clientUserInfo;
}

// Pauses one millisecond for each byte per second above the limit, at most 100. With a limit of 10
// KiB (10240), a speed of 10290.7 gives 50 ms and a speed of 20000 gives 100 ms. The cap is
// applied before the cast, so a huge speed cannot overflow the int32.
int32_t BandwidthPauseMs(double currentSpeedBytesPerSecond, int32_t limitKiB) {
  if (limitKiB <= 0) return 0;
  const double over = std::trunc(currentSpeedBytesPerSecond - static_cast<double>(limitKiB) * 1024.0);
  if (over <= 0) return 0;
  return over >= 100 ? 100 : static_cast<int32_t>(over);
}

// ----- channel helpers -----

namespace {

TChannelHandle openChannel() {
  return OpenVirtualChannel(0, -1, std::string(TerminalChannelName), 30000);
}

// Parks the channel when the operation ends normally; closes it when the operation ends by an
// exception, because then the conversation on it is in an unknown state.
class TChannelUse {
public:
  // Remembers how many exceptions are already in flight. Comparing with that count later tells an
  // exception raised within this scope from one that was unwinding before it began.
  explicit TChannelUse(TChannelHandle handle) : handle_(handle), exceptions_(std::uncaught_exceptions()) {}
  ~TChannelUse() {
    if (handle_ <= 0) return;
    if (std::uncaught_exceptions() > exceptions_ || broken_)
      AbortVirtualChannel(handle_);
    else
      CloseVirtualChannel(handle_, 0);
  }
  TChannelUse(const TChannelUse &) = delete;
  TChannelUse &operator=(const TChannelUse &) = delete;
  TChannelHandle Handle() const { return handle_; }
  // For a channel that Cancel has closed in the meantime: no exception may be under way, yet the
  // handle must not be parked for the next user.
  void Broken() { broken_ = true; }

private:
  TChannelHandle handle_;
  int exceptions_;
  bool broken_ = false;
};

// Runs its step when the scope ends, also by an exception; what the step raises is dropped (a
// display that fails must not end the program while an exception is on its way).
struct TOnExit {
  std::function<void()> step;
  ~TOnExit() {
    try {
      step();
    } catch (...) {
    }
  }
};

void writeBytes(TChannelHandle handle, const void *data, size_t length) {
  size_t written = 0;
  // A short write counts as a failure, because the client would take the next record or block for
  // the rest of this one.
  if (!WriteVirtualChannel(handle, data, length, written) || written != length) RaiseChannelError();
}

void writeRecord(TChannelHandle handle, const TBytes &bytes) {
  writeBytes(handle, bytes.data(), bytes.size());
}

// The next record that is not a keep-alive. Raises the channel error when the channel closes or
// breaks, or when no record (a keep-alive counts) comes within waitMs.
TBytes waitForReply(TChannelHandle handle, uint32_t waitMs) {
  TBytes bytes{};
  // The deadline covers a whole record, not a single read, so a record that trickles in byte by
  // byte cannot stretch the wait. With waitMs 4000 and half the record there after 3000 ms, 1000
  // ms remain for the rest.
  int64_t deadline = ChannelTickCount() + waitMs;
  while (true) {
    size_t got = 0;
    while (got < bytes.size()) {
      const int64_t left = deadline - ChannelTickCount();
      if (left <= 0) RaiseChannelError();
      size_t n = 0;
      if (!ReadVirtualChannel(handle, static_cast<uint32_t>(left), bytes.data() + got, bytes.size() - got, n))
        RaiseChannelError();
      got += n;
    }
    if (TTerminalCommandRecord::Decode(bytes).Request != TerminalKeepAlive) return bytes;
    // A keep-alive proves that the client is still working, so the full wait starts again. A long
    // scan can therefore take longer than waitMs in total.
    deadline = ChannelTickCount() + waitMs;
  }
}

TTerminalCommandRecord requestRecord(const std::string &request, const std::string &fileName,
                                     int64_t blockSize) {
  TTerminalCommandRecord r;
  r.Request = request;
  r.FileName = fileName;
  r.BlockSize = blockSize;
  r.Size = 0;
  return r;
}

// The extension of the file-name part of a client path ('\' or '/' separate), upper case.
std::string clientExtensionUpper(const std::string &name) {
  // The folder part is cut off first so that a dot in a folder name does not count:
  // "C:\a.b\scan.jpg" gives ".JPG", "C:\a.b\scan" gives an empty string.
  const size_t slash = name.find_last_of("\\/");
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : platform::AsciiUpper(base.substr(dot));
}

// Accepts CR, LF and CR LF as line ends. "a\r\n\r\nb\n" gives "a", "" and "b": empty lines in
// between are kept, but a final line break adds no empty line.
std::vector<std::string> textLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string utf16LeText(const std::string &bytes) {
  // An odd last byte is dropped by the halving. The bytes below go through uint8_t, since a
  // negative char would otherwise spread its sign into the upper half of the unit.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return platform::Utf16ToUtf8(units);
}

// A unique file "VESK_TERM$TMPxxxxxx.JPGSET" in the system's temporary folder.
fs::path newDocumentSetFile() {
  std::string pattern = (fs::path(SystemTempFolder()) / "TMPXXXXXX").string();
  // mkstemp writes the random letters into pattern itself and creates the file, so the name is
  // already taken when it is renamed. The caller gets the path of an existing, empty file.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw platform::EFCreateError("Temporäre Datei in " + SystemTempFolder() + " nicht anlegbar");
  ::close(fd);
  const fs::path created(pattern);
  fs::path target = created.parent_path() / ("VESK_TERM$" + created.filename().string());
  target.replace_extension(".JPGSET");
  fs::rename(created, target);
  return target;
}

} // namespace

// Reads a count, then for each entry a 4-byte length, a 65-byte name field (length byte and 64
// characters) and the data. A truncated set is no error: the documents complete up to that point
// are returned. The stream must stand at the start of the set.
std::vector<TScanDocument> ReadDocumentSet(TStream &set) {
  std::vector<TScanDocument> documents;
  auto left = [&] { return set.GetSize() - set.GetPosition(); };
  int32_t count = 0;
  if (set.Read(&count, 4) != 4) return documents;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t lengthBytes[4];
    if (set.Read(lengthBytes, 4) != 4) break;
    const int32_t length = platform::GetLittleEndian<int32_t>(lengthBytes);
    // An entry without data consists of its length alone, with no name field behind it, so the
    // next entry starts right here.
    if (length <= 0) continue;
    uint8_t name[65];
    // Checked before the buffer is sized, so a false length cannot cause a huge allocation. The
    // sum is formed in 64 bits: a length of 1000 needs 1065 bytes left, and one near the int32
    // maximum does not wrap.
    if (left() < static_cast<int64_t>(sizeof name) + length) break; // claims more than the set holds
    set.ReadBuffer(name, sizeof name);
    TScanDocument doc;
    doc.Name = getShortString(name, 64, sizeof name);
    doc.Data.resize(static_cast<size_t>(length));
    set.ReadBuffer(doc.Data.data(), doc.Data.size());
    documents.push_back(std::move(doc));
  }
  return documents;
}

// While a transfer reads or writes its channel, Cancel closes that channel, which ends the read or
// write in progress. A channel that Cancel closed is never parked afterwards.
class TCancelScope {
public:
  // Has to be declared after the TChannelUse it refers to. It is then destroyed first and can
  // still mark the channel as broken before TChannelUse decides between parking and closing.
  TCancelScope(TTerminalServer_Client &client, TChannelUse &channel)
      : client_(client), channel_(channel), before_(client.fChannelChancelHandle.load()) {
    client_.SetChannelCancelHandle(channel_.Handle());
  }
  ~TCancelScope() {
    TChannelHandle mine = channel_.Handle();
    // Restores the previous handle only if this transfer's handle is still registered. Cancel
    // swaps it for 0, so a failed exchange means that the channel was closed meanwhile. The local
    // copy is needed because a failed exchange overwrites it.
    if (!client_.fChannelChancelHandle.compare_exchange_strong(mine, before_)) {
      channel_.Broken();
      return;
    }
    try {
      client_.fProgress->SetCancelEnabled(client_.fUserCanClose || before_ != 0);
    } catch (...) {
    }
  }
  TCancelScope(const TCancelScope &) = delete;
  TCancelScope &operator=(const TCancelScope &) = delete;

private:
  TTerminalServer_Client &client_;
  TChannelUse &channel_;
  TChannelHandle before_;
};

// ----- the waiting thread of the obsolete scan -----

class TWaitingThread : public Tqv_Thread {
public:
  TWaitingThread(std::weak_ptr<TTerminalServer_Client *> client,
                 std::shared_ptr<platform::TDispatcher> dispatcher, TTerminalCommandRecord record,
                 TChannelHandle channel, uint32_t readTimeOut)
      : Tqv_Thread(true, "TWaitingThread"), fClient(std::move(client)), fDispatcher(std::move(dispatcher)),
        fRecord(std::move(record)), fChannel(channel), fReadTimeOut(readTimeOut) {}
  // Joins before the members go away, since Execute still uses the record, the channel and the
  // dispatcher.
  ~TWaitingThread() override { TerminateAndWait(); }
  // Ends the wait at once: the read on the channel fails. Any thread.
  void CloseChannel() {
    // Once Execute has ended, its TChannelUse has given the channel up and the handle may already
    // serve another transfer.
    if (!Finished()) AbortVirtualChannel(fChannel);
  }

protected:
  void Execute() override {
    // The client object is touched only in posted steps, which run on its owning thread; this
    // thread itself works on its own copies of the record and the handle.
    post([channel = fChannel](TTerminalServer_Client &c) {
      c.SetChannelCancelHandle(channel);
      c.fProgress->SetActionText("Warte auf Scandokument....");
      c.AddLogLine("Start Scannen...");
    });
    bool result = false;
    TTerminalCommandRecord reply;
    try {
      // Lives inside the try block, so the channel is released before the result is posted.
      // processScanResult opens a channel of its own to fetch the scanned file.
      TChannelUse use(fChannel);
      writeRecord(fChannel, fRecord.Encode());
      ChannelSleep(200);
      reply = TTerminalCommandRecord::Decode(waitForReply(fChannel, fReadTimeOut));
      result = true;
    } catch (const std::exception &) {
      result = false;
    }
    post([result, reply](TTerminalServer_Client &c) {
      c.SetChannelCancelHandle(0);
      c.fProgress->SetActionText("");
      c.processScanResult(result, reply);
    });
  }

private:
  template <class F> void post(F step) {
    fDispatcher->Post([client = fClient, step = std::move(step)] {
      // The lock only shows that the client still exists; it does not keep it alive, because the
      // pointer leads to a plain pointer. This works as long as the steps run on the thread that
      // also destroys the client.
      if (auto self = client.lock()) step(**self);
    });
  }

  std::weak_ptr<TTerminalServer_Client *> fClient;
  std::shared_ptr<platform::TDispatcher> fDispatcher;
  TTerminalCommandRecord fRecord;
  TChannelHandle fChannel;
  uint32_t fReadTimeOut;
};

// ----- the client -----

TTerminalServer_Client::TTerminalServer_Client(TTerminalTransferProgress *progress)
    : fProgress(progress != nullptr ? progress : &fNoProgress),
      fSelf(std::make_shared<TTerminalServer_Client *>(this)) {}

TTerminalServer_Client::~TTerminalServer_Client() {
  fSelf.reset(); // steps still queued for the owning thread do nothing now
  // exchange takes the handle away and reads it in one step, so a transfer that ends at the same
  // moment finds 0 and does not park the channel.
  if (TChannelHandle waited = fChannelChancelHandle.exchange(0); waited > 0) AbortVirtualChannel(waited);
  // The scan's own channel too: its first step, which names that channel for Cancel, may not have
  // run yet, and the read would otherwise hold the join for the whole reply time-out.
  if (fWaitingThread) fWaitingThread->CloseChannel();
  fWaitingThread.reset();
}

void TTerminalServer_Client::ShowTransferProgress(bool visible, const std::string &caption,
                                                  const std::string &format) {
  fProgressCaption = caption;
  fProgressFMT = format;
  fProgress->ShowTransferProgress(visible, caption, format);
}

// An exception from the hook is dropped so that it cannot break off the transfer; one from
// fProgress passes through and ends it.
void TTerminalServer_Client::UpdateTransferProgress(int64_t position, int64_t total) {
  fProgress->UpdateTransferProgress(position, total);
  if (TerminalServer_Progress) {
    try {
      TerminalServer_Progress(position, total);
    } catch (...) {
    }
  }
}

void TTerminalServer_Client::SetChannelCancelHandle(TChannelHandle handle) {
  fChannelChancelHandle = handle;
  // Cancelling is offered while a channel can be closed, or permanently when the user may close
  // the window anyway.
  fProgress->SetCancelEnabled(fUserCanClose || handle != 0);
}

void TTerminalServer_Client::AddLogLine(const std::string &text) {
  fProgress->AddLogLine(text);
}

TChannelHandle TTerminalServer_Client::CheckChannel(TChannelHandle handle) {
  if (handle == 0) RaiseChannelError();
  return handle;
}

void TTerminalServer_Client::Cancel() {
  fProgress->SetCancelEnabled(fUserCanClose);
  // Closing (not parking) the channel ends the read that waits on it; a parked channel would be
  // handed to the next transfer while that read still runs.
  if (TChannelHandle waited = fChannelChancelHandle.exchange(0); waited > 0) AbortVirtualChannel(waited);
  SetChannelCancelHandle(0);
  AddLogLine("A B B R U C H !");
  if (OnAbortEvent) OnAbortEvent(*this);
  fProgress->HideWindow();
}

// Sends the request, reads one reply record that announces the sizes, then reads the blocks and
// acknowledges each one except the last. Returns false for an empty reply, with Destination
// untouched. An exception during the blocks leaves Destination at its full size with partial
// content, so the caller must discard it.
bool TTerminalServer_Client::ReadStreamFromClient(TStream &Destination, const std::string &FileName,
                                                  uint32_t ATimeOut, const std::string &AResponseType) {
  fReadedFile.clear();
  const TTerminalCommandRecord request = requestRecord(AResponseType, FileName, TerminalBlockSize);
  const TBytes requestBytes = request.Encode(); // refuses a name before any traffic
  TChannelUse channel(CheckChannel(openChannel()));
  const TCancelScope cancellable(*this, channel);
  // Declared last and thus run first: the display is hidden before the channel is released, also
  // on the early return and on exceptions.
  const TOnExit hide{[this] { ShowTransferProgress(false, "", "gelesen"); }};

  writeRecord(channel.Handle(), requestBytes);
  // The first answer gets twice the time-out, as the client may have to prepare the data; each
  // later read gets it once. With ATimeOut 2000 that is 4 seconds and then 2 seconds.
  TBytes replyBytes = waitForReply(channel.Handle(), 2 * ATimeOut);
  const TTerminalCommandRecord reply = TTerminalCommandRecord::Decode(replyBytes);
  CheckReplySizes(reply);
  if (reply.Size == 0) return false;
  // The limit applies only to memory streams and is tested before SetSize, so an announced size
  // cannot exhaust the memory.
  if (dynamic_cast<TMemoryStream *>(&Destination) != nullptr && reply.Size > TerminalMemoryLimit)
    throw ETerminalServerException("Die Datei \"" + reply.FileName + "\" des Terminal-Clients ist mit " +
                                   std::to_string(reply.Size) + " Bytes zu groß für den Arbeitsspeicher.");
  if (!Destination.HasRoomFor(reply.Size))
    throw ETerminalServerException("Kein Platz für die " + std::to_string(reply.Size) +
                                   " Bytes der Datei \"" + reply.FileName + "\" des Terminal-Clients.");

  Destination.SetSize(reply.Size);
  fReadedFile = reply.FileName;
  ShowTransferProgress(true, "Datei vom Client", "gelesen");
  std::vector<uint8_t> block(static_cast<size_t>(reply.BlockSize));
  int64_t received = 0;
  for (int64_t index = 1; index <= reply.BlockCount; ++index) {
    // The last block takes what remains: 100 bytes in blocks of 30 arrive as 30, 30, 30 and 100 -
    // 3 * 30 = 10.
    const int64_t length =
        index == reply.BlockCount ? reply.Size - (index - 1) * reply.BlockSize : reply.BlockSize;
    int64_t got = 0;
    while (got < length) {
      size_t n = 0;
      const size_t chunk = static_cast<size_t>(std::min<int64_t>(length - got, TerminalBlockSize));
      // A read may return part of a block, hence the inner loop. A read of 0 bytes is an error
      // here, because the client still owes data.
      if (!ReadVirtualChannel(channel.Handle(), ATimeOut, block.data() + got, chunk, n) || n == 0)
        RaiseChannelError();
      got += static_cast<int64_t>(n);
      UpdateTransferProgress(received + got, reply.Size);
    }
    Destination.WriteBuffer(block.data(), static_cast<size_t>(length));
    received += length;
    // After each block but the last the reply record goes back with the index of the block just
    // stored. No acknowledgement follows the last one, so nothing further is written to the
    // channel before it is parked.
    if (index < reply.BlockCount) {
      TTerminalCommandRecord::PatchBlockIndex(replyBytes, index);
      writeRecord(channel.Handle(), replyBytes);
    }
  }
  UpdateTransferProgress(reply.Size, reply.Size);
  return true;
}

// Sends one record with the final sizes and then all blocks without waiting for acknowledgements.
// True therefore means that every byte was written to the channel, not that the client has stored
// the file. An empty source is not sent and gives false.
bool TTerminalServer_Client::WriteStreamToClient(TStream &ASource, const std::string &FileName,
                                                 uint8_t Execute) {
  if (ASource.GetSize() <= 0) return false;
  TTerminalCommandRecord record = requestRecord("LOAD_SERVER_FILE", FileName, TerminalBlockSize);
  record.Execute = Execute;
  record.Encode(); // refuses a name before any traffic
  TChannelUse channel(openChannel());
  ChannelSleep(100);
  CheckChannel(channel.Handle());
  const TCancelScope cancellable(*this, channel);
  ShowTransferProgress(true, "Datei zum Client", "geschrieben");
  const TOnExit hide{[this] { ShowTransferProgress(false, "", "gelesen"); }};

  std::unique_ptr<TMemoryStream> compressed;
  TStream *payload = &ASource;
  const std::string extension = clientExtensionUpper(FileName);
  // Only clients from version 7 on get compressed data, and names ending in .JEX or .ZIP are sent
  // unchanged.
  if (CheckMinimalVersion(7) && extension != ".JEX" && extension != ".ZIP") {
    // Compression works in place, so it runs on a copy and the caller's stream keeps its content.
    TMemoryStream copy;
    ASource.SetPosition(0);
    copy.CopyFrom(ASource, ASource.GetSize());
    CompressStreamInPlace(copy, {});
    compressed = std::make_unique<TMemoryStream>();
    compressed->WriteString(std::string(TerminalZipHeader));
    copy.SetPosition(0);
    compressed->CopyFrom(copy, copy.GetSize());
    payload = compressed.get();
  }
  // The size to announce is that of the payload, including the header and after compression, so
  // the record can be completed only here. It has to match the bytes that follow, or the client
  // would lose its place in the stream.
  record.Size = payload->GetSize();
  record.BlockCount = TerminalBlockCount(record.Size, record.BlockSize);
  writeRecord(channel.Handle(), record.Encode());

  // Needed in both cases: the compressed stream stands at its end after writing, and the source
  // may stand anywhere.
  payload->SetPosition(0);
  std::vector<uint8_t> block(static_cast<size_t>(TerminalBlockSize));
  int64_t sent = 0;
  for (int64_t index = 1; index <= record.BlockCount; ++index) {
    const int64_t length = index == record.BlockCount
                               ? record.Size - (record.BlockCount - 1) * record.BlockSize
                               : record.BlockSize;
    payload->ReadBuffer(block.data(), static_cast<size_t>(length));
    writeBytes(channel.Handle(), block.data(), static_cast<size_t>(length));
    sent += length;
    UpdateTransferProgress(sent, record.Size);
  }
  UpdateTransferProgress(record.Size, record.Size);
  return true;
}

// Compares with the version stored by the last detection; it sends nothing. Without a detection
// the version is 1.
bool TTerminalServer_Client::CheckMinimalVersion(int32_t MinVersion) const {
  return TerminalClientInfo().Version() >= MinVersion;
}

void TTerminalServer_Client::CheckTwainInstalled() const {
  if (!TerminalClientInfo().TwainInstalled())
    throw ETerminalServerException(std::string(TerminalTwainMissingText));
}

// Writes the record and reads no answer, so true says only that the command was sent. Channel
// failures raise instead of returning false.
bool TTerminalServer_Client::writeCommand(const std::string &request, const std::string &fileName,
                                          uint8_t execute) {
  TTerminalCommandRecord record = requestRecord(request, fileName, TerminalCommandBlockSize);
  record.Execute = execute;
  const TBytes bytes = record.Encode();
  TChannelUse channel(CheckChannel(openChannel()));
  writeRecord(channel.Handle(), bytes);
  return true;
}

bool TTerminalServer_Client::FileFromClientDelete(const std::string &AFileName) {
  if (!CheckMinimalVersion(3)) return false;
  return writeCommand("CLIENTFILE_DELETE", AFileName, 0);
}

bool TTerminalServer_Client::FileFromClientRun(const std::string &AFileName, bool ABlocked) {
  if (!CheckMinimalVersion(3)) return false;
  // The execute byte carries the mode: 1 for a blocked run, 2 for an unblocked one. The other
  // commands send 0.
  return writeCommand("CLIENTFILE_EXECUTE", AFileName, ABlocked ? 1 : 2);
}

bool TTerminalServer_Client::SendCommand(const std::string &ACommand, const std::string &AFileName) {
  if (!CheckMinimalVersion(3)) return false;
  return writeCommand(ACommand, AFileName, 0);
}

// An empty reply becomes nullopt. The answer is held in memory, so the memory limit of
// ReadStreamFromClient applies.
std::optional<std::string> TTerminalServer_Client::readData(const std::string &request,
                                                            const std::string &fileName, uint32_t timeOut) {
  TMemoryStream data;
  if (!ReadStreamFromClient(data, fileName, timeOut, request)) return std::nullopt;
  return data.DataString();
}

bool TTerminalServer_Client::FileFromClientExists(const std::string &AFileName) {
  if (!CheckMinimalVersion(3)) return false;
  auto data = readData("CLIENTFILE_EXISTS", AFileName, 2000);
  // The answer is a 32-bit integer, and any value but 0 means the file exists. A missing or
  // shorter answer counts as "does not exist".
  return data && data->size() >= 4 &&
         platform::GetLittleEndian<int32_t>(reinterpret_cast<const uint8_t *>(data->data())) != 0;
}

std::string TTerminalServer_Client::FileFromClientVersion(const std::string &AFileName) {
  if (!CheckMinimalVersion(3)) return {};
  auto data = readData("CLIENTFILE_VERSION", AFileName, 2000);
  if (!data || data->empty()) return {};
  // The answer is a short string. Its length is limited by the bytes received as well as by 64, so
  // a wrong length byte cannot read past the data.
  return getShortString(reinterpret_cast<const uint8_t *>(data->data()), 64, data->size());
}

// Also gives 0 when the client is too old or the answer too short, so 0 does not prove that the
// file is empty.
int64_t TTerminalServer_Client::FileFromClientSize(const std::string &AFileName) {
  if (!CheckMinimalVersion(3)) return 0;
  auto data = readData("CLIENTFILE_SIZE", AFileName, 2000);
  if (!data || data->size() < 8) return 0;
  return platform::GetLittleEndian<int64_t>(reinterpret_cast<const uint8_t *>(data->data()));
}

// These answers are UTF-16 little-endian text, unlike the Windows-1252 short strings of the
// records. An old client and an empty answer both give an empty string.
std::string TTerminalServer_Client::textQuery(const std::string &request, const std::string &fileName) {
  if (!CheckMinimalVersion(10)) return {};
  auto data = readData(request, fileName, 2000);
  return data ? platform::Trim(utf16LeText(*data)) : std::string();
}

std::string TTerminalServer_Client::FileFromClientMD5(const std::string &AFileName) {
  return textQuery("CLIENTFILE_MD5", AFileName);
}
std::string TTerminalServer_Client::ClientUSER_ID() {
  return textQuery("CLIENT_USER_ID", "");
}
std::string TTerminalServer_Client::ClientSTATION_ID() {
  return textQuery("CLIENT_STATION_ID", "");
}
std::string TTerminalServer_Client::ClientUSER_NAME() {
  return textQuery("CLIENT_USER_NAME", "");
}
std::string TTerminalServer_Client::ClientCOMPUTER_NAME() {
  return textQuery("CLIENT_COMPUTER_NAME", "");
}

// Sends the current directory along as the file name and overwrites ADirectory only when the
// client returns a choice. The record's limits apply: 255 characters of the Windows character set.
bool TTerminalServer_Client::DirectoryFromClientSelect(std::string &ADirectory) {
  const std::string chosen = textQuery("CLIENT_SELECTDIRECTORY", ADirectory);
  if (chosen.empty()) return false;
  ADirectory = chosen;
  return true;
}

std::optional<std::vector<std::string>>
TTerminalServer_Client::FileListFromClient(const std::string &AFilter) {
  if (!CheckMinimalVersion(14)) return std::nullopt;
  try {
    // The time-out of 240000 ms leaves the client 480 seconds for its first answer. An old client,
    // an error and an answer of at most one byte all end as nullopt.
    auto data = readData("CLIENTFILES_SELECT", AFilter, 240000);
    if (!data || data->size() <= 1) return std::nullopt;
    return textLines(platform::DecodeTextBytes(*data));
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

bool TTerminalServer_Client::CopyFileFromServerToClient(const std::string &ALocalClient,
                                                        const std::string &ATSServerFilename,
                                                        bool DeleteIfExists) {
  const fs::path server = TToolbox::ExpandEnvironmentVar(ATSServerFilename);
  std::error_code error;
  if (!fs::is_regular_file(server, error)) return false;
  // Opened before the client's copy is deleted, so an unreadable server file does not cost the
  // client its existing one.
  TFileStream file(server, FileMode::OpenRead);
  if (DeleteIfExists) {
    try {
      if (FileFromClientExists(ALocalClient)) FileFromClientDelete(ALocalClient);
    } catch (const std::exception &) {
    }
  }
  return WriteStreamToClient(file, ALocalClient, 0);
}

bool TTerminalServer_Client::CopyFileFromClientToServer(const std::string &ALocalClientFilename,
                                                        const std::string &ATSServerFilename) {
  const fs::path server = TToolbox::ExpandEnvironmentVar(ATSServerFilename);
  if (server.has_parent_path()) fs::create_directories(server.parent_path());
  // Received under a temporary name in the target's own folder, so the final rename stays within
  // one file system and puts the complete file in place in one step. Until then an existing target
  // keeps its content. "scan.pdf" becomes ".scan.pdf.", a unique part and ".part".
  const fs::path partial =
      server.parent_path() / ("." + server.filename().string() + "." + TToolbox::ShortUID() + ".part");
  bool received = false;
  try {
    TFileStream file(partial, FileMode::CreateNew);
    received = ReadStreamFromClient(file, ALocalClientFilename, 240000, "LOAD_CLIENT_FILE");
    // Closed inside the try block, so an error on closing counts as a failed transfer and the
    // partial file is removed.
    file.Close();
  } catch (...) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw;
  }
  std::error_code error;
  if (received) fs::rename(partial, server, error);
  // An empty client file also ends here, since ReadStreamFromClient returns false for size 0: the
  // result is false and no target is created.
  if (!received || error) {
    fs::remove(partial, error);
    return false;
  }
  return true;
}

std::string TTerminalServer_Client::TwainSelectRequest() const {
  // The new requests need both sides: a client of at least version 15 and a local setup that is
  // not set to the old version. Otherwise the older request name is sent.
  const bool old = !CheckMinimalVersion(15) || TwainSetUpWork().Version() == TwainVersionOld;
  return old ? "CLIENT_SCANSELECT" : "TWAIN_SELECT_SOURCE";
}

std::string TTerminalServer_Client::TwainAcquireRequest() const {
  const bool old = !CheckMinimalVersion(15) || TwainSetUpWork().Version() == TwainVersionOld;
  return old ? "CLIENT_SCAN_THREAD" : "TWAIN_ACQUIRE";
}

// Only sends the request and pauses for half a second; which source was chosen is not reported
// back. The parameter has no effect.
bool TTerminalServer_Client::TwainSelectSource(bool) {
  CheckTwainInstalled();
  const TBytes bytes = requestRecord(TwainSelectRequest(), "", TerminalBlockSize).Encode();
  TChannelUse channel(CheckChannel(openChannel()));
  writeRecord(channel.Handle(), bytes);
  ChannelSleep(500);
  return true;
}

bool TTerminalServer_Client::ScanRunning() const {
  return fWaitingThread && !fWaitingThread->Finished();
}

// Returns as soon as the waiting thread runs; the documents arrive later through OnTwainFetched
// and the end through OnScanCloseEvent. Ask ScanRunning before calling, because joining an earlier
// thread blocks until its wait is over.
void TTerminalServer_Client::TwainAcquireObsolet(bool) {
  CheckTwainInstalled();
  { TChannelUse test(CheckChannel(openChannel())); }
  const TTerminalCommandRecord record = requestRecord(TwainAcquireRequest(), "", TerminalBlockSize);
  record.Encode();
  fWaitingThread.reset(); // a scan before this one has ended: its thread is joined
  const TChannelHandle channel = CheckChannel(openChannel());
  try {
    // Each record may take 600000 ms, ten minutes, and a keep-alive starts that time again.
    fWaitingThread = NewThread<TWaitingThread>(std::weak_ptr(fSelf), platform::TDispatcher::Pumped(), record,
                                               channel, 600000u);
    fWaitingThread->Start();
  } catch (...) {
    // Until the thread has started, nobody else releases this channel; after that the TChannelUse
    // in Execute does.
    AbortVirtualChannel(channel);
    fProgress->HideWindow();
    throw;
  }
}

// Runs on the owning thread. The reply only names the file that holds the scan, so the document
// set is fetched in a second transfer. Whatever fails, the end of the scan is still logged,
// OnScanCloseEvent called and the window hidden.
void TTerminalServer_Client::processScanResult(bool result, const TTerminalCommandRecord &reply) {
  try {
    if (result && reply.BlockCount > 0) {
      const fs::path setFile = newDocumentSetFile();
      TFileStreamDelete set(setFile, FileMode::OpenReadWrite);
      // A set of 4 bytes or less has room for the count at most and therefore contains no
      // document.
      if (ReadStreamFromClient(set, reply.FileName, 240000, "LOAD_CLIENT_FILE") && set.GetSize() > 4) {
        set.SetPosition(0);
        for (const TScanDocument &doc : ReadDocumentSet(set)) {
          std::string line = "SCAN " + doc.Name + " erhalten ";
          if (line.size() > 79) line.resize(79);
          AddLogLine(line + platform::FormatNumber(static_cast<double>(doc.Data.size()) / 1024.0, 0) +
                     " KiB");
          if (OnTwainFetched) {
            // The stream lives only for this call, so the handler has to copy what it wants to
            // keep.
            TMemoryStream m(doc.Data);
            OnTwainFetched(m, doc.Name);
          }
        }
      }
    }
  } catch (const std::exception &) {
  }
  AddLogLine("SCAN Closed");
  if (OnScanCloseEvent) OnScanCloseEvent(*this);
  fProgress->HideWindow();
}

std::unique_ptr<TStream> TTerminalServer_Client::TwainAcquireNew() {
  return StreamFromRequest("TWAIN_ACQUIRE");
}

// Blocks the calling thread through two conversations: the request itself, waiting up to ten
// minutes per record, and then the transfer of the file named in the reply. Returns a stream
// rewound to its start, or raises; it does not return null.
std::unique_ptr<TStream> TTerminalServer_Client::StreamFromRequest(const std::string &ARequest) {
  fProgress->SetActionText("Warte auf Scandokument....");
  AddLogLine("Start Scannen...");
  const TOnExit reset{[this] {
    SetChannelCancelHandle(0);
    fProgress->SetActionText("");
  }};
  std::string request = ARequest;
  if (request.size() > TTerminalCommandRecord::RequestChars)
    request.resize(TTerminalCommandRecord::RequestChars);
  const TBytes bytes = requestRecord(request, "", TerminalBlockSize).Encode();
  TTerminalCommandRecord reply;
  {
    // Limited to its own block so that this channel is given up before ReadStreamFromClient opens
    // one for the file.
    TChannelUse channel(CheckChannel(openChannel()));
    SetChannelCancelHandle(channel.Handle());
    writeRecord(channel.Handle(), bytes);
    ChannelSleep(200);
    reply = TTerminalCommandRecord::Decode(waitForReply(channel.Handle(), 600000));
    // Cancel closed the channel while it was being waited on: nothing is left to park.
    if (fChannelChancelHandle.exchange(0) != channel.Handle()) channel.Broken();
  }
  CheckReplySizes(reply);
  std::unique_ptr<TStream> result;
  // A large scan goes to a temporary file, a smaller one into memory. The size comes from the
  // first reply; ReadStreamFromClient checks the sizes of its own reply again.
  if (reply.Size > TerminalScanMemoryLimit)
    result = std::make_unique<TFileStreamTemp>(".vesktmp");
  else
    result = std::make_unique<TMemoryStream>();
  if (!ReadStreamFromClient(*result, reply.FileName, 240000, "LOAD_CLIENT_FILE")) RaiseChannelError();
  result->SetPosition(0);
  return result;
}

// ----- detection -----

bool DetectTerminalClient() {
  // Forgets the earlier client first, so a failed detection leaves version 1 and not the data of a
  // previous session.
  ResetTerminalClientInfo();
  if (!IsRemoteSession()) return false;
  bool result = false;
  // Up to four rounds, but only an exception leads to the next one. A channel that cannot be
  // opened in four attempts ends the detection at once.
  for (int round = 0; round < 4; ++round) {
    try {
      result = false;
      TChannelHandle channel = 0;
      for (int attempt = 0; attempt < 4 && channel == 0; ++attempt) {
        if (attempt > 0) ChannelSleep(100);
        channel = openChannel();
      }
      if (channel == 0) return false;
      {
        // The version request is only written here. Its channel is released at the end of the
        // block, before the client object opens one to fetch the answer as a file.
        TChannelUse use(channel);
        writeRecord(channel, requestRecord("VERSION", "", TerminalBlockSize).Encode());
      }
      TTerminalServer_Client client;
      for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) ChannelSleep(100);
        TMemoryStream info;
        // An empty reply means the information is not there yet and is asked for again, up to four
        // times. If it stays empty or is too short, the detection still succeeds, with the client
        // treated as version 1.
        if (!client.ReadStreamFromClient(info, "VESKTERM$VERSION", 276, "LOAD_CLIENT_FILE")) continue;
        if (info.GetSize() >= static_cast<int64_t>(TTerminalClientInfo::InfoSize)) {
          TTerminalClientInfo read;
          std::memcpy(read.Data.data(), info.Memory(), read.Data.size());
          SetTerminalClientInfo(read);
        }
        break;
      }
      TTerminalClient_UserInfo user;
      // Turns a failed query into an empty string, so a missing name does not cost the whole
      // round.
      auto ask = [](auto query) {
        try {
          return query();
        } catch (const std::exception &) {
          return std::string();
        }
      };
      {
        // Cleared before the queries, so other threads see empty names meanwhile and not those of
        // an earlier client. The lock is released again before the queries start, because they
        // take the same mutex for the version check.
        std::lock_guard lock(clientStateMutex);
        clientUserInfo = {};
      }
      user.CLIENT_STATION_ID = ask([&] { return client.ClientSTATION_ID(); });
      user.CLIENT_COMPUTER_NAME = ask([&] { return client.ClientCOMPUTER_NAME(); });
      user.CLIENT_USER_NAME = ask([&] { return client.ClientUSER_NAME(); });
      {
        std::lock_guard lock(clientStateMutex);
        clientUserInfo = user;
      }
      result = true;
      break;
    } catch (const std::exception &) {
      result = false;
      ChannelSleep(100);
    }
  }
  return result;
}

// Detects once and then answers from the stored result, including a negative one. A client that
// connects later is noticed only with AForce.
bool TerminalClientAvailable(bool AForce) {
  if (AForce) {
    clientAvailable = -1;
    ResetTerminalClientInfo();
  }
  if (clientAvailable == -1) {
    if (!IsRemoteSession()) {
      clientAvailable = 0;
    } else {
      try {
        clientAvailable = DetectTerminalClient() ? 1 : 0;
      } catch (...) {
        clientAvailable = 0;
      }
    }
  }
  return clientAvailable == 1;
}

} // namespace vesk::base
