/*
 * Queues copy, move, delete, rename and create operations and carries them out in queue order when
 * PerformOperations is called. A first pass adds up the expected entries and bytes for the
 * progress display; then run handles one operation at a time, between a Pre and a Post call to the
 * sink. The recursive steps work with names relative to open folder descriptors, so a path is not
 * resolved anew at each level and links inside a tree are not followed. A failing item is
 * remembered while the batch goes on, whereas a failure in stop_ (a cancel or a failing callback)
 * ends the batch at the next check.
 */
#include "platform/FileOperationEngine.h"
#include "platform/FileDescriptor.h"

#include "platform/Guid.h"
#include "platform/RenameNoReplace.h"
#include "platform/Wildcard.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::platform::fileop {

namespace fs = std::filesystem;

namespace {

using namespace platform::win32;

// What the batch returns when the dialog reports a cancel.
constexpr HRESULT kCancelled = HResultFromWin32(ERROR_CANCELLED);
// 8 MiB, the most that is asked of the port in one call. Progress is reported and a cancel noticed
// between blocks, so a larger value makes a cancel slower to take effect.
constexpr size_t kCopyBlock = 8u << 20;
// For folders met inside a tree. O_NOFOLLOW makes the open fail on a link, so a walk stays in the
// tree it started in.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Guards gFactory, which may be set on one thread while a batch on another asks for a dialog.
std::mutex gFactoryLock;
Tqv_ProgressDialogFactory gFactory;

using Fd = FileDescriptor;

// A name that may become the last element of a path without leaving its folder.
HRESULT checkNewName(const std::string &name) {
  // A NUL would cut the name short at c_str(), and a slash would lead into another folder. An
  // empty name passes here; Queue decides where it is allowed.
  if (name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return HResultFromWin32(ERROR_INVALID_NAME);
  // NAME_MAX counts bytes, not characters: with 255, a name of 255 bytes passes and one of 256 is
  // refused.
  if (name.size() > NAME_MAX) return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  return S_OK;
}

// The status must come from a call that does not follow links, such as statAt; a link to a folder
// then counts as a link.
bool isRealDir(const struct stat &st) {
  return S_ISDIR(st.st_mode);
}

// On failure errno is left for the caller, who tells a missing entry (ENOENT) from other errors by
// it.
bool statAt(int dir, const std::string &name, struct stat &st) {
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Enters the folder name of dir; a link (also one swapped in a moment ago) is never followed.
int openFolderAt(int dir, const std::string &name) {
  return ::openat(dir, name.c_str(), kFolderFlags);
}

// A folder that the caller named by its path (links in the path are the caller's choice).
int openFolderPath(const fs::path &folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The names of the folder behind dir in name order; 0 or an errno value.
int listFolder(int dir, std::vector<std::string> &names) {
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); // a fresh position of its own
  if (fd < 0) return errno;
  DIR *d = ::fdopendir(fd);
  if (d == nullptr) {
    // Saved first, as the close may change errno. Once fdopendir succeeds, closedir closes the
    // descriptor as well.
    int err = errno;
    ::close(fd);
    return err;
  }
  // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  while (dirent *e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  int err = errno;
  ::closedir(d);
  // The order in which a file system returns names is arbitrary; sorting makes runs repeatable.
  // After a read error the names found so far are still handed back.
  std::sort(names.begin(), names.end());
  return err;
}

// A name beside target that nobody else uses, for writing before renaming into place.
std::string temporaryBeside(const std::string &target) {
  std::string stem = target;
  // Keeps the result within NAME_MAX: 1 + 180 + 6 + 8 + 5 gives at most 200 bytes. The name lies
  // in the target's own folder, so the later rename stays on one file system.
  if (stem.size() > 180) stem.resize(180);
  return "." + stem + ".vesk-" + NewGuidText().substr(1, 8) + ".part";
}

// "name (2).ext", "name (3).ext", ... : the first free one in dir.
std::string freeNameFor(int dir, const std::string &target) {
  // Only the last extension is split off: "a.tar.gz" becomes "a.tar (2).gz", and ".profile", which
  // has no extension, becomes ".profile (2)".
  fs::path t(target);
  const std::string stem = t.stem().string(), ext = t.extension().string();
  for (int n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    struct stat st;
    // Nothing reserves the name found. Callers leave replace false or create with O_EXCL, so a
    // file that takes the name in the meantime is not overwritten.
    if (!statAt(dir, candidate, st)) return candidate;
  }
}

// renameat(2) that refuses to replace an existing entry unless asked to; 0 or an errno value.
int renameAt(int fromDir, const std::string &from, int toDir, const std::string &to, bool replace) {
  if (!replace) return RenameNoReplaceAt(fromDir, from, toDir, to);
  return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

// Whether folder (or, while it does not exist yet, its nearest existing ancestor) is the folder
// with the identity of dir or lies anywhere below it. Walks up through ".." of the folder the
// kernel resolves, so links and relative spellings in the path cannot hide it.
bool insideFolder(const struct stat &dir, const fs::path &folder) {
  // For a destination "/a/b/new/x" where "new" is missing, the first loop climbs to "/a/b"; the
  // second then compares b, a and the root with dir. A folder that cannot be examined gives false.
  fs::path p = folder.empty() ? fs::path(".") : folder;
  Fd cur(openFolderPath(p));
  while (cur.get() < 0 && errno == ENOENT) {
    fs::path up = p.parent_path();
    // The parent of the root is the root itself, so there is nothing further to try.
    if (up == p) return false;
    p = up.empty() ? fs::path(".") : up;
    cur = Fd(openFolderPath(p));
    // The parent of "." is empty and becomes "." again, so without this break a working folder
    // that is gone would be tried forever.
    if (p == ".") break;
  }
  if (cur.get() < 0) return false;
  // Bounds the climb in case the parents never reach a root.
  for (int depth = 0; depth < 4096; ++depth) {
    struct stat st, up;
    if (::fstat(cur.get(), &st) != 0) return false;
    // An inode number is unique only within its device, so both must match.
    if (st.st_dev == dir.st_dev && st.st_ino == dir.st_ino) return true;
    Fd parent(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0 || ::fstat(parent.get(), &up) != 0) return false;
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return false; // the root
    cur = std::move(parent);
  }
  return false;
}

// Tells whether a move can be a plain rename. An unclear case gives true: the plan then counts one
// unit, and moveEntry measures the entry later if the rename fails with EXDEV.
bool sameDevice(int srcDir, const std::string &srcName, const fs::path &folder) {
  struct stat a, b;
  if (!statAt(srcDir, srcName, a)) return true;
  fs::path up = folder.empty() ? fs::path(".") : folder;
  // The destination may not exist yet; its nearest existing ancestor decides, since new folders
  // are made on that device.
  while (::stat(up.c_str(), &b) != 0) {
    if (up == up.parent_path() || up.parent_path().empty()) return true;
    up = up.parent_path();
  }
  return a.st_dev == b.st_dev;
}

// The order matters: PerformOperations uses the value as an index into its table of dialog
// actions.
enum class QueuedKind { Copy, Move, Delete, Rename, New };

struct QueuedOp {
  QueuedKind kind;
  IShellItemPtr item;   // source entry (not for New)
  IShellItemPtr folder; // destination folder (Copy, Move, New)
  // Empty for Copy and Move means that the source's name is kept.
  std::string newName;
  uint32_t attributes = 0;
  // Only handed on to PostNewItem; it has no influence on what newEntry creates.
  std::string templateName;
};

// A null item or another implementation of the interface gives an empty path. As a source that is
// refused by openSource with EINVAL; as a folder it means the working folder.
const fs::path &pathOf(const IShellItemPtr &item) {
  // Static because a reference to it is returned.
  static const fs::path empty;
  auto *own = dynamic_cast<const Tqv_ShellItem *>(item.get());
  return own ? own->Path() : empty;
}

} // namespace

// ----- the batch -----

class FileOperationEngine::Batch {
public:
  // The port is held by reference and must outlive the batch.
  Batch(FileOperationPort &port, std::function<void(std::exception_ptr)> keep)
      : port_(port), keep_(std::move(keep)) {}

  uint32_t flags_ = 0;
  std::vector<QueuedOp> ops_;
  IFileOperationProgressSinkPtr sink_;
  IOperationsProgressDialogPtr dialog_;
  bool aborted_ = false;

  // Checks names only; whether the source and the folder exist is found out when the batch runs. A
  // refused operation is not queued, and those queued before it stay.
  HRESULT Queue(QueuedKind kind, IShellItemPtr item, IShellItemPtr folder, const std::string &newName,
                uint32_t attributes = 0, const std::string &templateName = {}) {
    HRESULT hr = checkNewName(newName);
    if (Failed(hr)) return hr;
    if ((kind == QueuedKind::Rename || kind == QueuedKind::New) && newName.empty())
      return HResultFromWin32(ERROR_INVALID_NAME);
    ops_.push_back({kind, std::move(item), std::move(folder), newName, attributes, templateName});
    return S_OK;
  }

  HRESULT PerformOperations();

private:
  bool option(uint32_t flag) const { return (flags_ & flag) != 0; }

  // Every call into the sink or the dialog: an exception stays on our side and becomes a failure.
  template <class F> HRESULT guard(F &&f) {
    try {
      return f();
    } catch (...) {
      // Hands the exception to the owner of the engine, since the caller of the batch gets only an
      // HRESULT.
      if (keep_) keep_(std::current_exception());
      return E_UNEXPECTED;
    }
  }
  HRESULT sink(auto &&f) {
    // Without a sink each notification counts as accepted.
    return sink_ ? guard([&] { return f(*sink_); }) : S_OK;
  }
  void dialog(auto &&f) {
    // The result is dropped on purpose of the flow: a failing dialog does not stop the batch, only
    // its cancelled status does, through checkStatus.
    if (dialog_) guard([&] { return f(*dialog_); });
  }

  // Stops the batch when the sink fails or the dialog says cancelled.
  HRESULT report();
  // Counts finished work and then checks for a stop. A failure returned from here means that the
  // batch must end, even though the work just counted was done.
  HRESULT advance(uint64_t bytes, uint64_t entries) {
    bytesDone_ += bytes;
    entriesDone_ += entries;
    return report();
  }
  HRESULT checkStatus();

  void plan(const QueuedOp &op);
  void measure(int dir, const std::string &name, bool withBytes);
  HRESULT run(const QueuedOp &op, IShellItemPtr &created);
  HRESULT ensureFolder(const fs::path &folder, Fd &fd);
  // target may be changed to a free name. replace and skip are meaningful only when the call
  // succeeds.
  HRESULT resolveTarget(int dstDir, std::string &target, const struct stat &src, bool &replace, bool &skip);
  HRESULT prepareTarget(int srcDir, const std::string &src, int dstDir, std::string &dst, struct stat &st,
                        bool &replace, bool &skip);
  // durable asks for files and folders to be flushed to the disk before the call returns; a move
  // across file systems needs this, as it deletes the source next.
  HRESULT copyEntry(int srcDir, const std::string &src, int dstDir, std::string &dst, bool durable);
  HRESULT copyFile(int srcDir, const std::string &src, int dstDir, const std::string &dst, bool replace,
                   bool durable);
  HRESULT copyLink(int srcDir, const std::string &src, int dstDir, const std::string &dst, bool replace);
  // top is true for the queued entry and false for the children of a merged folder. The plan
  // counts a move on one device as a single unit, so children moved by rename do not advance the
  // progress.
  HRESULT moveEntry(int srcDir, const std::string &src, int dstDir, std::string &dst,
                    const fs::path &dstFolder, bool top);
  // counted is false when the entries were already counted by the copy that came before the
  // delete.
  HRESULT deleteEntry(int dir, const std::string &name, bool counted);
  HRESULT renameEntry(int dir, const std::string &src, std::string &newName);
  HRESULT newEntry(int folder, std::string &name, uint32_t attributes);

  FileOperationPort &port_;
  std::function<void(std::exception_ptr)> keep_;
  HRESULT stop_ = S_OK; // set when the batch must end now (cancel or a failing callback)
  // Bytes and entries are added into one scale for the sink. The totals are estimates from the
  // plan, and the done values may pass them.
  uint64_t bytesTotal_ = 0, bytesDone_ = 0, entriesTotal_ = 0, entriesDone_ = 0;
};

// Once stop_ holds a failure it stays, and the dialog is not asked again. Recursive steps call
// this before they touch the next entry.
HRESULT FileOperationEngine::Batch::checkStatus() {
  if (Failed(stop_)) return stop_;
  if (dialog_) {
    // Stays in force if the dialog throws, so a broken dialog does not count as a cancel.
    Tqv_OperationStatus status = Tqv_OperationStatus::pdopsRunning;
    guard([&] { return dialog_->GetOperationStatus(status); });
    if (status == Tqv_OperationStatus::pdopsCancelled) {
      aborted_ = true;
      stop_ = kCancelled;
    }
  }
  return stop_;
}

HRESULT FileOperationEngine::Batch::report() {
  uint64_t done = bytesDone_ + entriesDone_;
  // Files may have grown since the plan; the total is raised so that done never exceeds it.
  uint64_t total = std::max(bytesTotal_ + entriesTotal_, done);
  unsigned shift = 0;
  // The sink takes 32-bit numbers. Both values are shifted alike, which keeps their ratio: a total
  // of 8589934592 needs a shift of 3 and becomes 1073741824. The dialog below gets the unshifted
  // values.
  while ((total >> shift) > static_cast<uint64_t>(INT32_MAX))
    ++shift;
  HRESULT hr = sink([&](IFileOperationProgressSink &s) {
    return s.UpdateProgress(static_cast<uint32_t>(total >> shift), static_cast<uint32_t>(done >> shift));
  });
  // The first failure is the one the batch returns; later ones do not overwrite it.
  if (Failed(hr) && Succeeded(stop_)) stop_ = hr;
  dialog([&](IOperationsProgressDialog &d) {
    return d.UpdateProgress(done, total, bytesDone_, std::max(bytesTotal_, bytesDone_), entriesDone_,
                            std::max(entriesTotal_, entriesDone_));
  });
  return checkStatus();
}

// Adds what an entry will cost: one unit per entry, plus its bytes when they are copied.
void FileOperationEngine::Batch::measure(int dir, const std::string &name, bool withBytes) {
  struct stat st;
  // An entry that cannot be examined adds nothing here; run meets the same error and reports it.
  if (!statAt(dir, name, st)) return;
  ++entriesTotal_;
  if (S_ISREG(st.st_mode) && withBytes) bytesTotal_ += static_cast<uint64_t>(st.st_size);
  if (isRealDir(st)) {
    Fd sub(openFolderAt(dir, name));
    if (sub.get() < 0) return;
    std::vector<std::string> names;
    // The result is ignored because this is an estimate: names read before an error still count.
    listFolder(sub.get(), names);
    for (const auto &n : names)
      measure(sub.get(), n, withBytes);
  }
}

// The folder of a source item and its last element; the folder is opened as the caller named it.
struct SourceEntry {
  Fd dir;
  std::string name;
  int error = 0;
};
// Splits "/a/b" into the open folder "/a" and the name "b". A path without a usable last element,
// such as "/a/b/", "/" or "..", is refused with EINVAL. Links in the parent path are followed, but
// the last element is left for the no-follow calls of the steps.
SourceEntry openSource(const fs::path &src) {
  SourceEntry e;
  e.name = src.filename().string();
  if (e.name.empty() || e.name == "." || e.name == "..") {
    e.error = EINVAL;
    return e;
  }
  e.dir = Fd(openFolderPath(src.parent_path()));
  if (e.dir.get() < 0) e.error = errno;
  return e;
}

// Errors are passed over, since run opens the source again and reports them for the item.
void FileOperationEngine::Batch::plan(const QueuedOp &op) {
  if (op.kind == QueuedKind::Rename || op.kind == QueuedKind::New) {
    ++entriesTotal_;
    return;
  }
  SourceEntry src = openSource(pathOf(op.item));
  if (src.error) return;
  switch (op.kind) {
  case QueuedKind::Copy:
    measure(src.dir.get(), src.name, true);
    break;
  case QueuedKind::Move:
    // On one device a rename moves a whole tree at once, so the tree is one unit. Otherwise it
    // must be copied, and its contents are measured.
    if (sameDevice(src.dir.get(), src.name, pathOf(op.folder)))
      ++entriesTotal_;
    else
      measure(src.dir.get(), src.name, true);
    break;
  case QueuedKind::Delete:
    measure(src.dir.get(), src.name, false);
    break;
  default:
    break;
  }
}

// Returns the stop reason if there is one, otherwise the first item failure, otherwise S_OK. The
// dialog's stop and FinishOperations are reached also when StartOperations fails, because that
// failure only sets stop_ and the loop then ends at its first check.
HRESULT FileOperationEngine::Batch::PerformOperations() {
  // A dialog set by the caller is used even with FOF_SILENT; the flag only keeps the system's own
  // from being created.
  if (!dialog_ && !option(FOF_SILENT)) {
    try {
      dialog_ = CreateSystemProgressDialog();
    } catch (...) {
      dialog_.reset(); // the system's window is a courtesy; the batch runs without it
    }
  }
  HRESULT first = S_OK;
  HRESULT hr = sink([](IFileOperationProgressSink &s) { return s.StartOperations(); });
  if (Failed(hr)) stop_ = hr;
  dialog([&](IOperationsProgressDialog &d) { return d.StartProgressDialog(0); });
  dialog([](IOperationsProgressDialog &d) { return d.SetOperation(Tqv_ProgressAction::spaCalculating); });
  for (const auto &op : ops_)
    plan(op);
  // Shows the totals with nothing done yet. Its result need not be looked at, as a failure is kept
  // in stop_.
  report();

  for (const auto &op : ops_) {
    if (Failed(checkStatus())) break;
    const IShellItemPtr none;
    // Indexed by QueuedKind in its declared order; the fifth entry shows New as copying.
    static constexpr Tqv_ProgressAction actions[] = {
        Tqv_ProgressAction::spaCopying, Tqv_ProgressAction::spaMoving, Tqv_ProgressAction::spaDeleting,
        Tqv_ProgressAction::spaRenaming, Tqv_ProgressAction::spaCopying};
    dialog([&](IOperationsProgressDialog &d) { return d.SetOperation(actions[static_cast<int>(op.kind)]); });
    dialog([&](IOperationsProgressDialog &d) {
      // The source location is the folder that holds the item. New has no item and passes null.
      return d.UpdateLocations(op.item ? std::make_shared<Tqv_ShellItem>(pathOf(op.item).parent_path())
                                       : none,
                               op.folder, op.item);
    });
    switch (op.kind) {
    case QueuedKind::Copy:
      hr = sink([&](IFileOperationProgressSink &s) {
        return s.PreCopyItem(flags_, op.item, op.folder, op.newName);
      });
      break;
    case QueuedKind::Move:
      hr = sink([&](IFileOperationProgressSink &s) {
        return s.PreMoveItem(flags_, op.item, op.folder, op.newName);
      });
      break;
    case QueuedKind::Delete:
      hr = sink([&](IFileOperationProgressSink &s) { return s.PreDeleteItem(flags_, op.item); });
      break;
    case QueuedKind::Rename:
      hr = sink([&](IFileOperationProgressSink &s) { return s.PreRenameItem(flags_, op.item, op.newName); });
      break;
    case QueuedKind::New:
      hr = sink([&](IFileOperationProgressSink &s) { return s.PreNewItem(flags_, op.folder, op.newName); });
      break;
    }
    // A Pre call that fails vetoes more than its own item: the whole batch ends, and no Post call
    // follows for this operation.
    if (Failed(hr)) {
      stop_ = hr;
      break;
    }
    IShellItemPtr created;
    HRESULT result = run(op, created);
    // The Post call learns the item's result and the entry created, which is null after a failure
    // or a delete. Its own return value is not used, so a sink cannot stop the batch from here.
    switch (op.kind) {
    case QueuedKind::Copy:
      sink([&](IFileOperationProgressSink &s) {
        return s.PostCopyItem(flags_, op.item, op.folder, op.newName, result, created);
      });
      break;
    case QueuedKind::Move:
      sink([&](IFileOperationProgressSink &s) {
        return s.PostMoveItem(flags_, op.item, op.folder, op.newName, result, created);
      });
      break;
    case QueuedKind::Delete:
      sink([&](IFileOperationProgressSink &s) { return s.PostDeleteItem(flags_, op.item, result, created); });
      break;
    case QueuedKind::Rename:
      sink([&](IFileOperationProgressSink &s) {
        return s.PostRenameItem(flags_, op.item, op.newName, result, created);
      });
      break;
    case QueuedKind::New:
      sink([&](IFileOperationProgressSink &s) {
        return s.PostNewItem(flags_, op.folder, op.newName, op.templateName, op.attributes, result, created);
      });
      break;
    }
    // Tested before the item's result, because a stop inside an item also comes back as that
    // item's failure.
    if (Failed(stop_)) break;
    if (Failed(result)) {
      // Later items still run, but the batch reports the earliest failure.
      if (Succeeded(first)) first = result;
      if (option(FOFX_EARLYFAILURE)) break;
    }
  }
  dialog([](IOperationsProgressDialog &d) { return d.StopProgressDialog(); });
  HRESULT batchResult = Failed(stop_) ? stop_ : first;
  sink([&](IFileOperationProgressSink &s) { return s.FinishOperations(batchResult); });
  dialog_.reset();
  return batchResult;
}

// Opens the folders needed, hands over to the step for the kind, and fills created on success
// only. The steps report their own progress, except newEntry, for which it is done here.
HRESULT FileOperationEngine::Batch::run(const QueuedOp &op, IShellItemPtr &created) {
  const fs::path &folder = pathOf(op.folder);
  HRESULT hr = S_OK;
  std::string target;
  fs::path targetFolder;
  Fd dst;
  if (op.kind == QueuedKind::New) {
    if (Failed(hr = ensureFolder(folder, dst))) return hr;
    target = op.newName;
    hr = newEntry(dst.get(), target, op.attributes);
    if (Succeeded(hr)) hr = advance(0, 1);
    targetFolder = folder;
  } else {
    const fs::path &path = pathOf(op.item);
    SourceEntry src = openSource(path);
    if (src.error) return HResultFromErrno(src.error);
    switch (op.kind) {
    case QueuedKind::Copy:
    case QueuedKind::Move: {
      struct stat st;
      if (!statAt(src.dir.get(), src.name, st)) return HResultFromErrno(errno);
      // Into itself the walk would never end: refuse before anything is written.
      if (isRealDir(st) && insideFolder(st, folder)) return COPYENGINE_E_DEST_SUBTREE;
      if (Failed(hr = ensureFolder(folder, dst))) return hr;
      // Passed on by reference: the step may change it to a free name, and created must carry the
      // name really used.
      target = op.newName.empty() ? src.name : op.newName;
      // A plain copy keeps its source, so it is not flushed to the disk.
      hr = op.kind == QueuedKind::Copy ? copyEntry(src.dir.get(), src.name, dst.get(), target, false)
                                       : moveEntry(src.dir.get(), src.name, dst.get(), target, folder, true);
      targetFolder = folder;
      break;
    }
    case QueuedKind::Delete:
      hr = deleteEntry(src.dir.get(), src.name, true);
      break;
    case QueuedKind::Rename:
      target = op.newName;
      hr = renameEntry(src.dir.get(), src.name, target);
      // A rename stays in the folder of its source.
      targetFolder = path.parent_path();
      break;
    case QueuedKind::New:
      break;
    }
  }
  // With a collision renamed, a copy of "a.txt" gives an item for "a (2).txt". Delete leaves
  // target empty and so creates no item.
  if (Succeeded(hr) && !target.empty()) created = std::make_shared<Tqv_ShellItem>(targetFolder / target);
  return hr;
}

// An empty path is the working folder, which is opened but never created. Folders that already
// exist are no error.
HRESULT FileOperationEngine::Batch::ensureFolder(const fs::path &folder, Fd &fd) {
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return HResultFromErrno(ec.value());
  }
  fd = Fd(openFolderPath(folder));
  return fd.get() < 0 ? HResultFromErrno(errno) : S_OK;
}

// Decides what happens to an existing target: replaced, renamed to a free name, kept (skip), or the
// item fails. Folders are never replaced: copying or moving a folder onto one merges them.
HRESULT FileOperationEngine::Batch::resolveTarget(int dstDir, std::string &target, const struct stat &src,
                                                  bool &replace, bool &skip) {
  replace = skip = false;
  struct stat dst;
  if (!statAt(dstDir, target, dst)) {
    if (errno == ENOENT) return S_OK;
    return HResultFromErrno(errno);
  }
  // Also true for two hard links to one file. The test comes before the collision options, so they
  // do not apply to an entry copied onto itself.
  if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    skip = true; // the entry onto itself
    return S_OK;
  }
  if (isRealDir(src) && isRealDir(dst)) return S_OK; // merge
  // Comes before FOF_NOCONFIRMATION, so with both flags set the new entry gets a free name and the
  // old one is kept.
  if (option(FOF_RENAMEONCOLLISION)) {
    target = freeNameFor(dstDir, target);
    return S_OK;
  }
  // Nobody is asked: without the flag that permits replacing, an existing target makes the item
  // fail.
  if (!option(FOF_NOCONFIRMATION)) return HResultFromWin32(ERROR_FILE_EXISTS);
  // A file does not replace a folder, nor a folder a file, even when replacing is permitted.
  if (isRealDir(src) != isRealDir(dst)) return HResultFromWin32(ERROR_ALREADY_EXISTS);
  // Seconds decide first, then nanoseconds: a target at 100 s 5 ns is kept against a source at 100
  // s 3 ns. With equal times the target is replaced.
  if (option(FOFX_KEEPNEWERFILE) &&
      (dst.st_mtim.tv_sec > src.st_mtim.tv_sec ||
       (dst.st_mtim.tv_sec == src.st_mtim.tv_sec && dst.st_mtim.tv_nsec > src.st_mtim.tv_nsec))) {
    skip = true;
    return S_OK;
  }
  replace = true;
  return S_OK;
}

// The source's status and what happens to its target (see resolveTarget), once the batch may go on.
HRESULT FileOperationEngine::Batch::prepareTarget(int srcDir, const std::string &src, int dstDir,
                                                  std::string &dst, struct stat &st, bool &replace,
                                                  bool &skip) {
  if (Failed(checkStatus())) return stop_;
  if (!statAt(srcDir, src, st)) return HResultFromErrno(errno);
  return resolveTarget(dstDir, dst, st, replace, skip);
}

// Copies one entry and, for a folder, calls itself for the children. The first failure ends the
// walk, and what was copied until then stays in place.
HRESULT FileOperationEngine::Batch::copyEntry(int srcDir, const std::string &src, int dstDir,
                                              std::string &dst, bool durable) {
  struct stat st;
  bool replace, skip;
  HRESULT hr = prepareTarget(srcDir, src, dstDir, dst, st, replace, skip);
  if (Failed(hr)) return hr;
  // The plan counted these bytes, so a skipped file still advances by its size.
  if (skip) return advance(S_ISREG(st.st_mode) ? st.st_size : 0, 1);
  if (S_ISLNK(st.st_mode)) {
    if (Failed(hr = copyLink(srcDir, src, dstDir, dst, replace))) return hr;
    return advance(0, 1);
  }
  if (S_ISREG(st.st_mode)) {
    if (Failed(hr = copyFile(srcDir, src, dstDir, dst, replace, durable))) return hr;
    // The bytes were already reported block by block in copyFile; only the entry is left to count.
    return advance(0, 1);
  }
  // FIFOs, sockets and device nodes end up here and are refused.
  if (!isRealDir(st)) return HResultFromWin32(ERROR_NOT_SUPPORTED);

  // The owner's rights are added so that children can be written: a source folder with mode 0555
  // is asked for as 0755. EEXIST is the merge case, and the no-follow open below fails if the
  // existing entry is not a real folder.
  if (::mkdirat(dstDir, dst.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0 && errno != EEXIST)
    return HResultFromErrno(errno);
  Fd from(openFolderAt(srcDir, src)), to(openFolderAt(dstDir, dst));
  if (from.get() < 0 || to.get() < 0) return HResultFromErrno(errno);
  if (Failed(hr = advance(0, 1))) return hr;
  std::vector<std::string> names;
  if (int err = listFolder(from.get(), names)) return HResultFromErrno(err);
  for (const auto &n : names) {
    // Files and links directly in the folder are still copied; only its subfolders are passed
    // over.
    if (option(FOF_NORECURSION)) {
      struct stat child;
      if (statAt(from.get(), n, child) && isRealDir(child)) continue;
    }
    // A copy of the name, because a collision may change the target's name while n must still name
    // the source.
    std::string name = n;
    if (Failed(hr = copyEntry(from.get(), n, to.get(), name, durable))) return hr;
  }
  // Comes after the children, so that their final names are in the folder when it is flushed.
  if (durable && ::fsync(to.get()) != 0) return HResultFromErrno(errno);
  return S_OK;
}

// Copies the link itself with its text unchanged; a relative target is not adjusted to the new
// place.
HRESULT FileOperationEngine::Batch::copyLink(int srcDir, const std::string &src, int dstDir,
                                             const std::string &dst, bool replace) {
  std::vector<char> target(PATH_MAX + 1);
  ssize_t n = ::readlinkat(srcDir, src.c_str(), target.data(), target.size());
  if (n < 0) return HResultFromErrno(errno);
  // readlinkat cuts a long text without an error and adds no NUL. A full buffer may therefore hold
  // a cut text, and accepting less than the full size leaves room for the terminator.
  if (static_cast<size_t>(n) >= target.size()) return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  target[static_cast<size_t>(n)] = '\0';
  // symlinkat cannot overwrite an entry. Making the link under another name and renaming it
  // replaces an old target in one step.
  const std::string tmp = temporaryBeside(dst);
  if (::symlinkat(target.data(), dstDir, tmp.c_str()) != 0) return HResultFromErrno(errno);
  if (int err = renameAt(dstDir, tmp, dstDir, dst, replace)) {
    ::unlinkat(dstDir, tmp.c_str(), 0);
    return HResultFromErrno(err);
  }
  return S_OK;
}

// Copies the data (holes stay holes), mode and times into a temporary file beside dst and renames
// it into place once complete and closed.
HRESULT FileOperationEngine::Batch::copyFile(int srcDir, const std::string &src, int dstDir,
                                             const std::string &dst, bool replace, bool durable) {
  // The entry may have changed since it was examined: O_NOFOLLOW refuses a link, and O_NONBLOCK
  // keeps the open from waiting on a FIFO.
  Fd in(::openat(srcDir, src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return HResultFromErrno(errno);
  struct stat ist;
  // Asked of the open descriptor, so that type, size, mode and times belong to the very file that
  // is read.
  if (::fstat(in.get(), &ist) != 0) return HResultFromErrno(errno);
  if (!S_ISREG(ist.st_mode)) return HResultFromWin32(ERROR_NOT_SUPPORTED); // swapped meanwhile
  const std::string tmp = temporaryBeside(dst);
  // Private to the owner until the content is complete and the source's mode is set below. O_EXCL
  // makes sure that no existing file is written into.
  Fd out(::openat(dstDir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return HResultFromErrno(errno, ErrnoContext::CreateFile);

  // Drops the partial file. An HRESULT made from errno is evaluated as the argument, before the
  // close and unlink here can change errno.
  auto fail = [&](HRESULT hr) {
    ::close(out.release());
    ::unlinkat(dstDir, tmp.c_str(), 0);
    return hr;
  };
  // Fixed at the start: data appended to the source during the copy is left out, so the loop ends
  // even for a file that keeps growing.
  const int64_t size = ist.st_size;
  int64_t off = 0;
  bool shrunk = false; // the source got shorter while we copied: the copy ends where it ended
  // Alternates between holes and data. In a 10 MiB file with data only from 4 to 6 MiB, the first
  // pass skips 4 MiB, the second copies 2 MiB, and the third finds no more data and skips to the
  // end.
  while (off < size && !shrunk) {
    if (Failed(checkStatus())) return fail(stop_);
    off_t data = ::lseek(in.get(), off, SEEK_DATA);
    // Any other error, such as a file system without SEEK_DATA, makes the rest count as data,
    // which is then copied in full.
    if (data < 0) data = errno == ENXIO ? size : off; // ENXIO: only a hole is left
    if (data > off) {
      int64_t hole = std::min<int64_t>(data, size) - off;
      off += hole;
      // The planned bytes come from the file's size, holes included, so skipped holes must count
      // too.
      if (Failed(advance(hole, 0))) return fail(stop_);
      continue;
    }
    off_t end = ::lseek(in.get(), off, SEEK_HOLE);
    // No usable answer about the next hole: everything up to the size is copied as data.
    if (end <= off) end = size;
    while (off < end) {
      // The port may copy less than asked; the loop goes on from what was really copied.
      int64_t n = port_.CopyBlock(in.get(), out.get(), off,
                                  static_cast<size_t>(std::min<int64_t>(kCopyBlock, end - off)));
      if (n < 0) return fail(HResultFromErrno(errno));
      if (n == 0) {
        shrunk = true;
        break;
      }
      off += n;
      if (Failed(advance(n, 0))) return fail(stop_);
    }
  }
  // Sets the final length. A hole at the end was never written, so without this the copy would be
  // too short.
  if (::ftruncate(out.get(), off) != 0) return fail(HResultFromErrno(errno));
  // Set after the last write, which would change the modification time again. fchmod is not
  // subject to the umask, unlike the mode given at creation.
  struct timespec times[2] = {ist.st_atim, ist.st_mtim};
  if (::fchmod(out.get(), ist.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0)
    return fail(HResultFromErrno(errno));
  // Flushed before the rename, so that the final name does not reach the disk ahead of the
  // content.
  if (durable && ::fsync(out.get()) != 0) return fail(HResultFromErrno(errno));
  // A close can report a delayed write error, so its result counts. release() gives up ownership
  // first, which keeps the destructor from closing the number again.
  if (::close(out.release()) != 0) {
    int err = errno;
    ::unlinkat(dstDir, tmp.c_str(), 0);
    return HResultFromErrno(err);
  }
  if (int err = renameAt(dstDir, tmp, dstDir, dst, replace)) {
    ::unlinkat(dstDir, tmp.c_str(), 0);
    return HResultFromErrno(err);
  }
  return S_OK;
}

// Tries a rename first, merges when both sides are folders, and falls back to copy and delete
// across file systems.
HRESULT FileOperationEngine::Batch::moveEntry(int srcDir, const std::string &src, int dstDir,
                                              std::string &dst, const fs::path &dstFolder, bool top) {
  struct stat st;
  bool replace, skip;
  HRESULT hr = prepareTarget(srcDir, src, dstDir, dst, st, replace, skip);
  if (Failed(hr)) return hr;
  if (skip) return top ? advance(0, 1) : S_OK;

  struct stat existing;
  // Looked up again because prepareTarget may have changed dst to a free name, and then there is
  // nothing to merge with.
  bool merge = isRealDir(st) && statAt(dstDir, dst, existing) && isRealDir(existing);
  if (!merge) {
    int err = port_.Rename(srcDir, src, dstDir, dst, replace);
    if (err == 0) return top ? advance(0, 1) : S_OK;
    // Only EXDEV leads to the copy; with any other error the source stays where it is.
    if (err != EXDEV) return HResultFromErrno(err);
    // Across file systems: copy all, flushed and closed, and only then remove the source.
    if (top && sameDevice(srcDir, src, dstFolder)) measure(srcDir, src, true); // not foreseen by the plan
    if (Failed(hr = copyEntry(srcDir, src, dstDir, dst, true))) return hr;
    // Makes the new entry's name durable as well, before the only other copy is deleted.
    if (::fsync(dstDir) != 0) return HResultFromErrno(errno);
    // The copy already advanced the progress for these entries.
    return deleteEntry(srcDir, src, false);
  }
  Fd from(openFolderAt(srcDir, src)), to(openFolderAt(dstDir, dst));
  if (from.get() < 0 || to.get() < 0) return HResultFromErrno(errno);
  std::vector<std::string> names;
  if (int e = listFolder(from.get(), names)) return HResultFromErrno(e);
  for (const auto &n : names) {
    std::string name = n;
    // A child may meet a collision or a mount point of its own, so each goes through the full
    // decision again.
    if (Failed(hr = moveEntry(from.get(), n, to.get(), name, dstFolder, false))) return hr;
  }
  // Removes an empty folder only, so a child that was left behind is not lost.
  if (::unlinkat(srcDir, src.c_str(), AT_REMOVEDIR) != 0) return HResultFromErrno(errno);
  return top ? advance(0, 1) : S_OK;
}

// Removes children before their folder, since a folder must be empty to go. A link is removed as a
// link, and its target is not touched.
HRESULT FileOperationEngine::Batch::deleteEntry(int dir, const std::string &name, bool counted) {
  if (Failed(checkStatus())) return stop_;
  struct stat st;
  if (!statAt(dir, name, st)) return HResultFromErrno(errno);
  if (isRealDir(st)) {
    Fd sub(openFolderAt(dir, name));
    if (sub.get() < 0) return HResultFromErrno(errno);
    std::vector<std::string> names;
    if (int err = listFolder(sub.get(), names)) return HResultFromErrno(err);
    for (const auto &n : names) {
      if (option(FOF_NORECURSION)) {
        struct stat child;
        if (statAt(sub.get(), n, child) && isRealDir(child)) continue;
      }
      if (HRESULT hr = deleteEntry(sub.get(), n, counted); Failed(hr)) return hr;
    }
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return HResultFromErrno(errno);
  } else if (::unlinkat(dir, name.c_str(), 0) != 0) {
    return HResultFromErrno(errno);
  }
  return counted ? advance(0, 1) : S_OK;
}

HRESULT FileOperationEngine::Batch::renameEntry(int dir, const std::string &src, std::string &newName) {
  struct stat st;
  if (!statAt(dir, src, st)) return HResultFromErrno(errno);
  // Nothing to do, but the planned unit still counts.
  if (newName == src) return advance(0, 1);
  bool replace = false;
  struct stat dst;
  if (statAt(dir, newName, dst)) {
    // Where names ignore case, renaming "Readme" to "README" finds the entry itself. A rename that
    // refuses existing targets would fail here, so replacing is allowed.
    if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) {
      replace = true; // same entry, another spelling
    } else if (option(FOF_RENAMEONCOLLISION)) {
      newName = freeNameFor(dir, newName);
    } else if (!option(FOF_NOCONFIRMATION) || isRealDir(st) || isRealDir(dst)) {
      return HResultFromWin32(ERROR_ALREADY_EXISTS);
    } else {
      replace = true;
    }
  }
  if (int err = port_.Rename(dir, src, dir, newName, replace)) return HResultFromErrno(err);
  return advance(0, 1);
}

// Only the directory bit of attributes is looked at. name is changed when a free one had to be
// found.
HRESULT FileOperationEngine::Batch::newEntry(int folder, std::string &name, uint32_t attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (::mkdirat(folder, name.c_str(), 0777) == 0) return S_OK;
    int err = errno;
    struct stat st;
    // A folder that is already there serves the purpose and counts as made; any other entry of
    // that name is a collision.
    if (err == EEXIST && statAt(folder, name, st) && isRealDir(st)) return S_OK;
    return err == EEXIST ? HResultFromWin32(ERROR_ALREADY_EXISTS) : HResultFromErrno(err);
  }
  if (option(FOF_RENAMEONCOLLISION)) {
    struct stat st;
    if (statAt(folder, name, st)) name = freeNameFor(folder, name);
  }
  // O_EXCL decides even if the name was taken after the look above, so an existing file is neither
  // opened nor emptied. The umask trims the mode.
  int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? HResultFromWin32(ERROR_FILE_EXISTS) : HResultFromErrno(errno);
  if (::close(fd) != 0) return HResultFromErrno(errno);
  return S_OK;
}

// ----- the engine's surface -----

FileOperationEngine::FileOperationEngine(FileOperationPort &port,
                                         std::function<void(std::exception_ptr)> keepException)
    : batch_(std::make_unique<Batch>(port, std::move(keepException))) {}
// Defined here, where Batch is a complete type, as its unique_ptr needs that to delete it.
FileOperationEngine::~FileOperationEngine() = default;

// One set for the whole batch: the flags are read while it runs, so they also apply to operations
// queued earlier.
HRESULT FileOperationEngine::SetOperationFlags(uint32_t flags) {
  batch_->flags_ = flags;
  return S_OK;
}

// Accepts a folder that does not exist yet, because ensureFolder creates it when the batch runs.
// Paths that could not be created are refused early, and item is then null.
HRESULT FileOperationEngine::CreateFolderItem(const std::string &dir, IShellItemPtr &item) {
  item.reset();
  if (!dir.empty()) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return HResultFromWin32(ERROR_DIRECTORY);
    } else if (errno != ENOENT) {
      return errno == ENOTDIR ? HResultFromWin32(ERROR_PATH_NOT_FOUND) : HResultFromErrno(errno);
    } else {
      // Missing: every element must be a sane name, and the nearest existing ancestor a folder.
      fs::path p(dir);
      for (const auto &part : p)
        if (part.string().size() > NAME_MAX) return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
      // For "/a/b/new/x" with "new" missing, "/a/b/new" is passed over and "/a/b" decides. The
      // walk ends at the root or when a relative path is used up.
      for (fs::path up = p.parent_path(); !up.empty() && up != up.parent_path(); up = up.parent_path()) {
        if (::stat(up.c_str(), &st) == 0) {
          if (!S_ISDIR(st.st_mode)) return HResultFromWin32(ERROR_PATH_NOT_FOUND);
          break;
        }
        if (errno != ENOENT) return HResultFromWin32(ERROR_PATH_NOT_FOUND);
      }
    }
  }
  item = std::make_shared<Tqv_ShellItem>(dir);
  return S_OK;
}

HRESULT FileOperationEngine::CreateItem(const std::string &path, IShellItemPtr &item) {
  struct stat st;
  // lstat accepts a link whose target is missing, since the link itself is what gets copied, moved
  // or deleted.
  if (::lstat(path.c_str(), &st) != 0) return HResultFromErrno(errno);
  item = std::make_shared<Tqv_ShellItem>(path);
  return S_OK;
}

HRESULT FileOperationEngine::CopyItem(const IShellItemPtr &item, const IShellItemPtr &folder,
                                      const std::string &newName) {
  return batch_->Queue(QueuedKind::Copy, item, folder, newName);
}
HRESULT FileOperationEngine::MoveItem(const IShellItemPtr &item, const IShellItemPtr &folder,
                                      const std::string &newName) {
  return batch_->Queue(QueuedKind::Move, item, folder, newName);
}
// The empty name passes the checks in Queue, which demands a name only for Rename and New.
HRESULT FileOperationEngine::DeleteItem(const IShellItemPtr &item) {
  return batch_->Queue(QueuedKind::Delete, item, nullptr, {});
}
HRESULT FileOperationEngine::RenameItem(const IShellItemPtr &item, const std::string &newName) {
  return batch_->Queue(QueuedKind::Rename, item, nullptr, newName);
}
HRESULT FileOperationEngine::NewItem(const IShellItemPtr &folder, uint32_t attributes,
                                     const std::string &newName, const std::string &templateName) {
  return batch_->Queue(QueuedKind::New, nullptr, folder, newName, attributes, templateName);
}

// There is one sink at a time; a new one takes the place of the old.
void FileOperationEngine::Advise(IFileOperationProgressSinkPtr sink) {
  batch_->sink_ = std::move(sink);
}
void FileOperationEngine::Unadvise() {
  batch_->sink_.reset();
}
HRESULT FileOperationEngine::SetProgressDialog(IOperationsProgressDialogPtr dialog) {
  batch_->dialog_ = std::move(dialog);
  return S_OK;
}
HRESULT FileOperationEngine::PerformOperations() {
  return batch_->PerformOperations();
}
// True after a cancel in the dialog only. A batch stopped by its sink shows that in the result of
// PerformOperations.
bool FileOperationEngine::AnyOperationsAborted() const {
  return batch_->aborted_;
}

// ----- free functions -----

std::string FileNamePart(const std::string &path) {
  // "/a/b.txt" gives "b.txt", and a path that ends in a slash gives an empty name.
  auto pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}
std::string DirectoryPart(const std::string &path) {
  // The slash is kept, so this part and FileNamePart joined give the path back: "/a/" and "b.txt".
  auto pos = path.rfind('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

void SetSystemProgressDialogFactory(Tqv_ProgressDialogFactory factory) {
  std::lock_guard lock(gFactoryLock);
  gFactory = std::move(factory);
}

IOperationsProgressDialogPtr CreateSystemProgressDialog() {
  Tqv_ProgressDialogFactory factory;
  {
    // Only copied under the lock and called after it is released, so a factory may itself set
    // another factory without a deadlock.
    std::lock_guard lock(gFactoryLock);
    factory = gFactory;
  }
  return factory ? factory() : nullptr;
}

int FileOperationPort::Rename(int fromDir, const std::string &fromName, int toDir, const std::string &toName,
                              bool replace) {
  return renameAt(fromDir, fromName, toDir, toName, replace);
}

// Returns the bytes copied, 0 at the end of the source, or -1 with errno set. A count below the
// one asked for is normal.
int64_t FileOperationPort::CopyBlock(int in, int out, int64_t offset, size_t count) {
  // Explicit offsets leave the descriptors' own positions out of it, which copyFile moves with its
  // searches for holes.
  loff_t inOff = offset, outOff = offset;
  ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, count, 0);
  if (n >= 0) return n;
  // These errors can mean that the kernel cannot copy between this pair of files; the buffer below
  // then does the work. Others are real failures.
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF &&
      errno != EPERM)
    return -1;
  // Kept per thread to avoid a new allocation for each block. It limits the fallback to 1 MiB per
  // call, so a request for 8 MiB takes at least eight calls.
  thread_local std::vector<char> buffer(1u << 20);
  size_t want = std::min(count, buffer.size());
  ssize_t r;
  do
    r = ::pread(in, buffer.data(), want, offset);
  while (r < 0 && errno == EINTR);
  if (r <= 0) return r;
  size_t written = 0;
  while (written < static_cast<size_t>(r)) {
    ssize_t w = ::pwrite(out, buffer.data() + written, static_cast<size_t>(r) - written,
                         offset + static_cast<int64_t>(written));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of zero bytes sets no errno, yet the caller builds its result from errno.
      if (w == 0) errno = ENOSPC;
      return -1;
    }
    written += static_cast<size_t>(w);
  }
  return r;
}

// The file system form gives the stored path, or the working folder for an empty one. Other forms
// give the last element: "/a/b/" shows as "b", while "/" has none and shows as itself.
HRESULT Tqv_ShellItem::GetDisplayName(Tqv_ItemDisplayName form, std::string &name) const {
  if (form == Tqv_ItemDisplayName::sigdnFileSysPath) {
    std::error_code ec;
    name = FPath.empty() ? fs::current_path(ec).string() : FPath.string();
    return ec ? HResultFromErrno(ec.value()) : S_OK;
  }
  std::string s = FPath.string();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  auto base = FileNamePart(s);
  name = base.empty() ? s : base;
  return S_OK;
}

// Turns one source text into existing paths, which are added to matches without clearing it. A
// literal text must name an existing entry unless it is for a delete; a mask that matches nothing
// is still a success.
HRESULT FindEntries(const std::string &sourceText, bool literal, bool forDelete, bool filesOnly,
                    std::vector<std::string> &matches) {
  // "folder/" names the folder itself.
  std::string source = sourceText;
  const bool folderOnly = source.size() > 1 && source.back() == '/';
  while (source.size() > 1 && source.back() == '/')
    source.pop_back();
  // The root has no name within a folder, so it ends up as an empty name: an error when literal,
  // no match otherwise.
  if (source == "/") source.clear();
  const std::string dir = DirectoryPart(source), name = FileNamePart(source);
  struct stat st;
  auto exists = [](const std::string &p, struct stat &s) { return ::lstat(p.c_str(), &s) == 0; };
  // The status is that of the entry itself, so "link/" does not count as a folder even if the link
  // leads to one.
  auto wrongKind = [&](const struct stat &s) { return folderOnly && !isRealDir(s); };
  if (literal) {
    if (name.empty() || name == "." || name == "..") return HResultFromWin32(ERROR_INVALID_NAME);
    if (exists(source, st)) {
      if (wrongKind(st)) return HResultFromWin32(ERROR_DIRECTORY);
      matches.push_back(source);
      return S_OK;
    }
    // The caller named one file: a copy, move or rename of nothing must not pass for done. A delete of
    // a file that is already gone has reached its goal.
    return forDelete ? S_OK : HResultFromWin32(ERROR_FILE_NOT_FOUND);
  }
  if (name.empty() || name == "." || name == "..") return S_OK;
  // A name without wildcards is looked up directly and taken whatever its kind; filesOnly applies
  // to masks alone.
  if (!HasWildcards(name)) {
    if (exists(source, st) && !wrongKind(st)) matches.push_back(source);
    return S_OK;
  }
  std::vector<std::string> names;
  Fd folder(openFolderPath(dir));
  if (folder.get() >= 0) listFolder(folder.get(), names); // a folder that cannot be read has no matches
  for (const auto &n : names) {
    if (!MatchesMask(n, name)) continue;
    std::string full = dir + n; // "%s%s": the directory part ends in its delimiter
    if (filesOnly || folderOnly) {
      // Asked only when the kind matters. An entry that vanished since the listing counts as no
      // folder: it stays in for filesOnly and drops out for folderOnly.
      const bool isFolder = statAt(folder.get(), n, st) && isRealDir(st);
      if ((filesOnly && isFolder) || (folderOnly && !isFolder)) continue;
    }
    matches.push_back(std::move(full));
  }
  return S_OK;
}

} // namespace vesk::platform::fileop
