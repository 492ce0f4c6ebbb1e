#pragma once
// The batch engine of file operations: our stand-in for the shell's file-operation object. A caller
// queues copies, moves, deletes, renames and new items, advises a progress sink, optionally gives a
// progress dialog, and performs the batch on the calling thread; the engine calls the sink and the
// dialog back on that thread. The base library's Tqv_FileOperation (base/qv_FileOperations) is the
// everyday way to use it.
//
// What the engine guarantees:
// - It walks folders through descriptors: every entry below an item is reached with the *at calls
//   relative to its folder's descriptor, and a folder is entered with O_DIRECTORY | O_NOFOLLOW. A
//   symbolic link is copied, moved or deleted as a link and never followed, also when it was swapped
//   in for a folder while the batch runs (the engine runs as root in folders that another account
//   can write). Only the paths that the caller names are resolved as paths.
// - Copying or moving a folder into itself or one of its own sub-folders is refused before anything
//   is written for that item (COPYENGINE_E_DEST_SUBTREE).
// - A copied file is written to a temporary name beside its destination and renamed into place when
//   complete, so a failed or cancelled copy leaves the old destination file untouched. Only regular
//   files, links and folders are copied; a FIFO is never opened for reading.
// - A move across file systems copies, flushes and closes the copy, and deletes the source only
//   after that succeeded; a failed copy leaves the source in place.
// - Progress counts bytes (and one unit per entry) in 64 bits; the 32-bit values of the sink are the
//   same ratio scaled down by a power of two, so files over 4 GiB report correctly.
// - New names "." and ".." and names with a path delimiter are refused.
//
// Threads: an engine belongs to the thread that performs it; the sink and the dialog are called on
// that thread. Errors are result codes (HRESULT); an exception from the sink or the dialog is handed
// to the caller's keeper and becomes E_UNEXPECTED for that call.

#include "platform/Win32Error.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::platform::fileop {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// The copy engine's code for a destination inside the source folder.
inline constexpr HRESULT COPYENGINE_E_DEST_SUBTREE = static_cast<HRESULT>(0x80270002u);
inline constexpr bool Failed(HRESULT hr) {
  return hr < 0;
}
inline constexpr bool Succeeded(HRESULT hr) {
  return hr >= 0;
}
// A Windows error code wrapped as HRESULT (0x8007xxxx); 0 stays S_OK.
inline constexpr HRESULT HResultFromWin32(uint32_t code) {
  return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}
// The Windows error code of an errno value as HRESULT.
inline HRESULT HResultFromErrno(int err, ErrnoContext context = ErrnoContext::General) {
  return HResultFromWin32(Win32ErrorFromErrno(err, context));
}

// The shell's operation flags that the engine acts on (the others concern the shell's windows).
inline constexpr uint32_t FOF_RENAMEONCOLLISION = 0x8;
inline constexpr uint32_t FOF_SILENT = 0x4;
inline constexpr uint32_t FOF_NOCONFIRMATION = 0x10;
inline constexpr uint32_t FOF_FILESONLY = 0x80;
inline constexpr uint32_t FOF_NORECURSION = 0x1000;
inline constexpr uint32_t FOFX_EARLYFAILURE = 0x100000;
inline constexpr uint32_t FOFX_KEEPNEWERFILE = 0x400000;

inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 16;

// ----- items, sink and dialog -----

enum class Tqv_ItemDisplayName : uint8_t { sigdnNormalDisplay, sigdnFileSysPath };

// One entry of the file system as the engine hands it to sinks and dialogs.
class IShellItem {
public:
  virtual ~IShellItem() = default;
  virtual HRESULT GetDisplayName(Tqv_ItemDisplayName form, std::string &name) const = 0;
};
using IShellItemPtr = std::shared_ptr<IShellItem>;

// The engine's item: a path. The normal display name is the last path element (the path itself
// when it has none, as for "/").
class Tqv_ShellItem : public IShellItem {
public:
  explicit Tqv_ShellItem(std::filesystem::path path) : FPath(std::move(path)) {}
  HRESULT GetDisplayName(Tqv_ItemDisplayName form, std::string &name) const override;
  const std::filesystem::path &Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

// Called on the thread that performs the batch. A failure result of a Pre... call or of
// UpdateProgress stops the batch with that code. Item arguments may be null.
class IFileOperationProgressSink {
public:
  virtual ~IFileOperationProgressSink() = default;
  virtual HRESULT StartOperations() = 0;
  virtual HRESULT FinishOperations(HRESULT hrResult) = 0;
  virtual HRESULT PreRenameItem(uint32_t flags, const IShellItemPtr &item, const std::string &newName) = 0;
  virtual HRESULT PostRenameItem(uint32_t flags, const IShellItemPtr &item, const std::string &newName,
                                 HRESULT hrRename, const IShellItemPtr &newlyCreated) = 0;
  virtual HRESULT PreMoveItem(uint32_t flags, const IShellItemPtr &item,
                              const IShellItemPtr &destinationFolder, const std::string &newName) = 0;
  virtual HRESULT PostMoveItem(uint32_t flags, const IShellItemPtr &item,
                               const IShellItemPtr &destinationFolder, const std::string &newName,
                               HRESULT hrMove, const IShellItemPtr &newlyCreated) = 0;
  virtual HRESULT PreCopyItem(uint32_t flags, const IShellItemPtr &item,
                              const IShellItemPtr &destinationFolder, const std::string &newName) = 0;
  virtual HRESULT PostCopyItem(uint32_t flags, const IShellItemPtr &item,
                               const IShellItemPtr &destinationFolder, const std::string &newName,
                               HRESULT hrCopy, const IShellItemPtr &newlyCreated) = 0;
  virtual HRESULT PreDeleteItem(uint32_t flags, const IShellItemPtr &item) = 0;
  virtual HRESULT PostDeleteItem(uint32_t flags, const IShellItemPtr &item, HRESULT hrDelete,
                                 const IShellItemPtr &newlyCreated) = 0;
  virtual HRESULT PreNewItem(uint32_t flags, const IShellItemPtr &destinationFolder,
                             const std::string &newName) = 0;
  virtual HRESULT PostNewItem(uint32_t flags, const IShellItemPtr &destinationFolder,
                              const std::string &newName, const std::string &templateName,
                              uint32_t fileAttributes, HRESULT hrNew, const IShellItemPtr &newItem) = 0;
  // Work in 32-bit units; the ratio is exact for any size (see above).
  virtual HRESULT UpdateProgress(uint32_t workTotal, uint32_t workSoFar) = 0;
  virtual HRESULT ResetTimer() = 0;
  virtual HRESULT PauseTimer() = 0;
  virtual HRESULT ResumeTimer() = 0;
};
using IFileOperationProgressSinkPtr = std::shared_ptr<IFileOperationProgressSink>;

enum class Tqv_OperationStatus : uint32_t {
  pdopsRunning = 1,
  pdopsPaused = 2,
  pdopsCancelled = 3,
  pdopsStopped = 4,
  pdopsErrors = 5
};
enum class Tqv_ProgressAction : uint32_t {
  spaNone = 0,
  spaMoving = 1,
  spaCopying = 2,
  spaDeleting = 10,
  spaRenaming = 11,
  spaCopyMoving = 13,
  spaCalculating = 7
};

// The progress window of a batch. The engine calls it on the thread that performs the batch and asks
// GetOperationStatus between items and between blocks of a copy; pdopsCancelled stops the batch.
class IOperationsProgressDialog {
public:
  virtual ~IOperationsProgressDialog() = default;
  virtual HRESULT StartProgressDialog(uint32_t flags) = 0;
  virtual HRESULT StopProgressDialog() = 0;
  virtual HRESULT SetOperation(Tqv_ProgressAction action) = 0;
  virtual HRESULT SetMode(uint32_t mode) = 0;
  virtual HRESULT UpdateProgress(uint64_t pointsCurrent, uint64_t pointsTotal, uint64_t sizeCurrent,
                                 uint64_t sizeTotal, uint64_t itemsCurrent, uint64_t itemsTotal) = 0;
  virtual HRESULT UpdateLocations(const IShellItemPtr &source, const IShellItemPtr &target,
                                  const IShellItemPtr &item) = 0;
  virtual HRESULT ResetTimer() = 0;
  virtual HRESULT PauseTimer() = 0;
  virtual HRESULT ResumeTimer() = 0;
  virtual HRESULT GetMilliseconds(uint64_t &elapsed, uint64_t &remaining) = 0;
  virtual HRESULT GetOperationStatus(Tqv_OperationStatus &status) = 0;
};
using IOperationsProgressDialogPtr = std::shared_ptr<IOperationsProgressDialog>;

// The progress window of the system that a batch without FOF_SILENT shows: made by the factory that
// a GUI program installs; none in headless processes. The factory runs on the thread that performs
// the batch and may raise. Any thread; process-wide.
using Tqv_ProgressDialogFactory = std::function<IOperationsProgressDialogPtr()>;
void SetSystemProgressDialogFactory(Tqv_ProgressDialogFactory factory);
// The factory's dialog, or null when no factory is installed or it made none.
IOperationsProgressDialogPtr CreateSystemProgressDialog();

// ----- the file-system seam -----

// The calls through which the engine moves and copies data. Tests put a failing or recording variant
// in its place. Called on the thread that performs the batch.
class FileOperationPort {
public:
  virtual ~FileOperationPort() = default;
  // renameat(2) of fromName in the folder fromDir to toName in toDir, refusing to replace unless
  // replace; returns 0 or an errno value.
  virtual int Rename(int fromDir, const std::string &fromName, int toDir, const std::string &toName,
                     bool replace);
  // Copies up to count bytes from offset of in to the same offset of out; returns the count copied
  // (0 at the end of in) or -1 with errno set.
  virtual int64_t CopyBlock(int in, int out, int64_t offset, size_t count);
};
using FileOperationPortPtr = std::shared_ptr<FileOperationPort>;

// ----- finding the entries of a source -----

// The last element of a path ("" when it ends in a delimiter), and what comes before it with its
// trailing delimiter ("" for a bare name).
std::string FileNamePart(const std::string &path);
std::string DirectoryPart(const std::string &path);

// The entries a source names, as full paths in name order (the shell's find-first/find-next). In
// mask form the file-name part may be a wildcard mask (case-insensitive); a mask without matches is
// no error. In literal form the source names exactly one entry ('*' and '?' are plain characters);
// a missing entry is ERROR_FILE_NOT_FOUND, except for a delete (already gone). A source that ends
// in a path delimiter names the folder itself: only a folder matches it. filesOnly leaves folders
// out of wildcard matches. Answers a failure code for a source that can never name an entry.
HRESULT FindEntries(const std::string &source, bool literal, bool forDelete, bool filesOnly,
                    std::vector<std::string> &matches);

// ----- the engine -----

class FileOperationEngine {
public:
  // port must outlive the engine; keepException receives every exception raised by the sink or the
  // dialog (may be empty: the exception is then dropped).
  FileOperationEngine(FileOperationPort &port, std::function<void(std::exception_ptr)> keepException);
  ~FileOperationEngine();
  FileOperationEngine(const FileOperationEngine &) = delete;
  FileOperationEngine &operator=(const FileOperationEngine &) = delete;

  HRESULT SetOperationFlags(uint32_t flags);
  // The destination folder need not exist yet; a path through something that is no folder fails.
  HRESULT CreateFolderItem(const std::string &dir, IShellItemPtr &item);
  // An entry that exists (a link counts as itself).
  HRESULT CreateItem(const std::string &path, IShellItemPtr &item);

  // Queue one operation; an empty new name keeps the item's name (copy, move). Items must come from
  // CreateItem / CreateFolderItem.
  HRESULT CopyItem(const IShellItemPtr &item, const IShellItemPtr &folder, const std::string &newName);
  HRESULT MoveItem(const IShellItemPtr &item, const IShellItemPtr &folder, const std::string &newName);
  HRESULT DeleteItem(const IShellItemPtr &item);
  HRESULT RenameItem(const IShellItemPtr &item, const std::string &newName);
  HRESULT NewItem(const IShellItemPtr &folder, uint32_t attributes, const std::string &newName,
                  const std::string &templateName);

  void Advise(IFileOperationProgressSinkPtr sink);
  void Unadvise();
  HRESULT SetProgressDialog(IOperationsProgressDialogPtr dialog);
  // Runs the queue; the first failure of an item (or the code that stopped the batch).
  HRESULT PerformOperations();
  bool AnyOperationsAborted() const;

private:
  class Batch;
  std::unique_ptr<Batch> batch_;
};

} // namespace vesk::platform::fileop
