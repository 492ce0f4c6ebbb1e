#include "base/qv_FileOperations.h"

#include "platform/Guid.h"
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

namespace vesk::base {

namespace fs = std::filesystem;

namespace {

using namespace platform::win32;

constexpr HRESULT kCancelled = HResultFromWin32(ERROR_CANCELLED);
constexpr size_t kCopyBlock = 8u << 20;

constexpr uint32_t kFlagValues[27] = {
    0x40,     0x80,      0x10,       0x200,     0x2000,    0x800,   0x400,      0x1000,     0x8,
    0x4,      0x4000,    0x20000000, 0x10000,   0x20000,   0x40000, 0x100000,   0x200000,   0x400000,
    0x800000, 0x1000000, 0x2000000,  0x4000000, 0x8000000, 0x80000, 0x10000000, 0x40000000, 0x80000000,
};

std::mutex gFactoryLock;
Tqv_ProgressDialogFactory gFactory;

std::string fileNamePart(const std::string &path) {
  auto pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}
std::string directoryPart(const std::string &path) {
  auto pos = path.rfind('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

// A name that may become the last element of a path without leaving its folder.
HRESULT checkNewName(const std::string &name) {
  if (name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return HResultFromWin32(ERROR_INVALID_NAME);
  if (name.size() > NAME_MAX) return HResultFromWin32(ERROR_FILENAME_EXCED_RANGE);
  return S_OK;
}

int listFolder(const fs::path &folder, std::vector<std::string> &names) {
  DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return errno;
  errno = 0;
  while (dirent *e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  int err = errno;
  closedir(dir);
  std::sort(names.begin(), names.end());
  return err;
}

bool isRealDir(const struct stat &st) {
  return S_ISDIR(st.st_mode);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// A name beside target that nobody else uses, for writing before renaming into place.
fs::path temporaryBeside(const fs::path &target) {
  std::string stem = target.filename().string();
  if (stem.size() > 180) stem.resize(180);
  return target.parent_path() / ("." + stem + ".vesk-" + platform::NewGuidText().substr(1, 8) + ".part");
}

// "name (2).ext", "name (3).ext", ... : the first free one.
fs::path freeNameFor(const fs::path &target) {
  fs::path stem = target.stem(), ext = target.extension();
  for (int n = 2;; ++n) {
    fs::path candidate =
        target.parent_path() / (stem.string() + " (" + std::to_string(n) + ")" + ext.string());
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

// rename(2) that refuses to replace an existing entry unless asked to; 0 or an errno value.
int renameInPlace(const fs::path &from, const fs::path &to, bool replace) {
  int rc = replace ? ::rename(from.c_str(), to.c_str())
                   : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return 0;
  if (!replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without RENAME_NOREPLACE: test first, accepting the small race.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  return errno;
}

enum class QueuedKind { Copy, Move, Delete, Rename, New };

struct QueuedOp {
  QueuedKind kind;
  IShellItemPtr item;   // source entry (not for New)
  IShellItemPtr folder; // destination folder (Copy, Move, New)
  std::string newName;
  uint32_t attributes = 0;
  std::string templateName;
};

const fs::path &pathOf(const IShellItemPtr &item) {
  static const fs::path empty;
  auto *own = dynamic_cast<const Tqv_ShellItem *>(item.get());
  return own ? own->Path() : empty;
}

// Our stand-in for the shell's file-operation object: queues operations, then performs them,
// calling back the advised sink and the progress dialog.
class Batch {
public:
  Batch(Tqv_FileOperation &owner, Tqv_FileOperationPort &port) : owner_(owner), port_(port) {}

  HRESULT SetOperationFlags(uint32_t flags) {
    flags_ = flags;
    return S_OK;
  }

  // The destination folder need not exist yet; a path through something that is no folder fails.
  HRESULT CreateFolderItem(const std::string &dir, IShellItemPtr &item) {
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

  HRESULT CreateItem(const std::string &path, IShellItemPtr &item) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return HResultFromErrno(errno);
    item = std::make_shared<Tqv_ShellItem>(path);
    return S_OK;
  }

  HRESULT Queue(QueuedKind kind, IShellItemPtr item, IShellItemPtr folder, const std::string &newName,
                uint32_t attributes = 0, const std::string &templateName = {}) {
    HRESULT hr = checkNewName(newName);
    if (Failed(hr)) return hr;
    if ((kind == QueuedKind::Rename || kind == QueuedKind::New) && newName.empty())
      return HResultFromWin32(ERROR_INVALID_NAME);
    ops_.push_back({kind, std::move(item), std::move(folder), newName, attributes, templateName});
    return S_OK;
  }

  void Advise(IFileOperationProgressSinkPtr sink) { sink_ = std::move(sink); }
  void Unadvise() { sink_.reset(); }
  HRESULT SetProgressDialog(IOperationsProgressDialogPtr dialog) {
    dialog_ = std::move(dialog);
    return S_OK;
  }
  bool AnyOperationsAborted() const { return aborted_; }

  HRESULT PerformOperations();

private:
  bool option(Tqv_FileOperationOption o) const { return flags_ & kFlagValues[static_cast<unsigned>(o)]; }

  // Every call into the sink or the dialog: an exception stays on our side and becomes a failure.
  template <class F> HRESULT guard(F &&f) {
    try {
      return f();
    } catch (...) {
      owner_.KeepCallbackException(std::current_exception());
      return E_UNEXPECTED;
    }
  }
  HRESULT sink(auto &&f) {
    return sink_ ? guard([&] { return f(*sink_); }) : S_OK;
  }
  void dialog(auto &&f) {
    if (dialog_) guard([&] { return f(*dialog_); });
  }

  // Stops the batch when the sink fails or the dialog says cancelled.
  HRESULT report();
  HRESULT advance(uint64_t bytes, uint64_t entries) {
    bytesDone_ += bytes;
    entriesDone_ += entries;
    return report();
  }
  HRESULT checkStatus();

  void plan(const QueuedOp &op);
  void measure(const fs::path &p, bool withBytes);
  HRESULT run(const QueuedOp &op, IShellItemPtr &created);
  HRESULT ensureFolder(const fs::path &folder);
  HRESULT resolveTarget(fs::path &target, const struct stat &src, bool &replace, bool &skip);
  HRESULT copyEntry(const fs::path &src, fs::path dst, bool durable);
  HRESULT copyFile(const fs::path &src, const struct stat &st, const fs::path &dst, bool replace,
                   bool durable);
  HRESULT copyLink(const fs::path &src, const fs::path &dst, bool replace);
  HRESULT moveEntry(const fs::path &src, fs::path dst, bool top);
  HRESULT deleteEntry(const fs::path &p, bool counted);
  HRESULT renameEntry(const fs::path &src, const std::string &newName);
  HRESULT newEntry(const fs::path &folder, const std::string &name, uint32_t attributes);

  Tqv_FileOperation &owner_;
  Tqv_FileOperationPort &port_;
  uint32_t flags_ = 0;
  std::vector<QueuedOp> ops_;
  IFileOperationProgressSinkPtr sink_;
  IOperationsProgressDialogPtr dialog_;
  bool aborted_ = false;
  HRESULT stop_ = S_OK; // set when the batch must end now (cancel or a failing callback)
  uint64_t bytesTotal_ = 0, bytesDone_ = 0, entriesTotal_ = 0, entriesDone_ = 0;
};

HRESULT Batch::checkStatus() {
  if (Failed(stop_)) return stop_;
  if (dialog_) {
    Tqv_OperationStatus status = Tqv_OperationStatus::pdopsRunning;
    guard([&] { return dialog_->GetOperationStatus(status); });
    if (status == Tqv_OperationStatus::pdopsCancelled) {
      aborted_ = true;
      stop_ = kCancelled;
    }
  }
  return stop_;
}

HRESULT Batch::report() {
  uint64_t done = bytesDone_ + entriesDone_;
  uint64_t total = std::max(bytesTotal_ + entriesTotal_, done);
  unsigned shift = 0;
  while ((total >> shift) > static_cast<uint64_t>(INT32_MAX))
    ++shift;
  HRESULT hr = sink([&](IFileOperationProgressSink &s) {
    return s.UpdateProgress(static_cast<uint32_t>(total >> shift), static_cast<uint32_t>(done >> shift));
  });
  if (Failed(hr) && Succeeded(stop_)) stop_ = hr;
  dialog([&](IOperationsProgressDialog &d) {
    return d.UpdateProgress(done, total, bytesDone_, std::max(bytesTotal_, bytesDone_), entriesDone_,
                            std::max(entriesTotal_, entriesDone_));
  });
  return checkStatus();
}

// Adds what an entry will cost: one unit per entry, plus its bytes when they are copied.
void Batch::measure(const fs::path &p, bool withBytes) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return;
  ++entriesTotal_;
  if (S_ISREG(st.st_mode) && withBytes) bytesTotal_ += static_cast<uint64_t>(st.st_size);
  if (isRealDir(st)) {
    std::vector<std::string> names;
    listFolder(p, names);
    for (const auto &n : names)
      measure(p / n, withBytes);
  }
}

bool sameDevice(const fs::path &src, const fs::path &folder) {
  struct stat a, b;
  if (::lstat(src.c_str(), &a) != 0) return true;
  fs::path up = folder.empty() ? fs::path(".") : folder;
  while (::stat(up.c_str(), &b) != 0) {
    if (up == up.parent_path() || up.parent_path().empty()) return true;
    up = up.parent_path();
  }
  return a.st_dev == b.st_dev;
}

void Batch::plan(const QueuedOp &op) {
  const fs::path &src = pathOf(op.item);
  switch (op.kind) {
  case QueuedKind::Copy:
    measure(src, true);
    break;
  case QueuedKind::Move:
    if (sameDevice(src, pathOf(op.folder)))
      ++entriesTotal_;
    else
      measure(src, true);
    break;
  case QueuedKind::Delete:
    measure(src, false);
    break;
  case QueuedKind::Rename:
  case QueuedKind::New:
    ++entriesTotal_;
    break;
  }
}

HRESULT Batch::PerformOperations() {
  if (!dialog_ && !option(fofSilent)) {
    try {
      dialog_ = CreateNativeProgressDialog();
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
  report();

  for (const auto &op : ops_) {
    if (Failed(checkStatus())) break;
    const IShellItemPtr none;
    static constexpr Tqv_ProgressAction actions[] = {
        Tqv_ProgressAction::spaCopying, Tqv_ProgressAction::spaMoving, Tqv_ProgressAction::spaDeleting,
        Tqv_ProgressAction::spaRenaming, Tqv_ProgressAction::spaCopying};
    dialog([&](IOperationsProgressDialog &d) { return d.SetOperation(actions[static_cast<int>(op.kind)]); });
    dialog([&](IOperationsProgressDialog &d) {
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
    if (Failed(hr)) {
      stop_ = hr;
      break;
    }
    IShellItemPtr created;
    HRESULT result = run(op, created);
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
    if (Failed(stop_)) break;
    if (Failed(result)) {
      if (Succeeded(first)) first = result;
      if (option(fofxEarlyFailure)) break;
    }
  }
  dialog([](IOperationsProgressDialog &d) { return d.StopProgressDialog(); });
  HRESULT batchResult = Failed(stop_) ? stop_ : first;
  sink([&](IFileOperationProgressSink &s) { return s.FinishOperations(batchResult); });
  dialog_.reset();
  return batchResult;
}

HRESULT Batch::run(const QueuedOp &op, IShellItemPtr &created) {
  const fs::path &src = pathOf(op.item);
  const fs::path &folder = pathOf(op.folder);
  HRESULT hr = S_OK;
  fs::path target;
  switch (op.kind) {
  case QueuedKind::Copy:
  case QueuedKind::Move:
    if (Failed(hr = ensureFolder(folder))) return hr;
    target = folder / (op.newName.empty() ? src.filename() : fs::path(op.newName));
    hr = op.kind == QueuedKind::Copy ? copyEntry(src, target, false) : moveEntry(src, target, true);
    break;
  case QueuedKind::Delete:
    hr = deleteEntry(src, true);
    break;
  case QueuedKind::Rename:
    target = src.parent_path() / op.newName;
    hr = renameEntry(src, op.newName);
    break;
  case QueuedKind::New:
    target = folder / op.newName;
    hr = newEntry(folder, op.newName, op.attributes);
    if (Succeeded(hr)) hr = advance(0, 1);
    break;
  }
  if (Succeeded(hr) && !target.empty()) created = std::make_shared<Tqv_ShellItem>(target);
  return hr;
}

HRESULT Batch::ensureFolder(const fs::path &folder) {
  if (folder.empty()) return S_OK;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return HResultFromErrno(ec.value());
  return S_OK;
}

// Decides what happens to an existing target: replaced, renamed to a free name, kept (skip), or the
// item fails. Folders are never replaced: copying or moving a folder onto one merges them.
HRESULT Batch::resolveTarget(fs::path &target, const struct stat &src, bool &replace, bool &skip) {
  replace = skip = false;
  struct stat dst;
  if (::lstat(target.c_str(), &dst) != 0) {
    if (errno == ENOENT) return S_OK;
    return HResultFromErrno(errno);
  }
  if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    skip = true; // the entry onto itself
    return S_OK;
  }
  if (isRealDir(src) && isRealDir(dst)) return S_OK; // merge
  if (option(fofRenameOnCollision)) {
    target = freeNameFor(target);
    return S_OK;
  }
  if (!option(fofNoConfirmation)) return HResultFromWin32(ERROR_FILE_EXISTS);
  if (isRealDir(src) != isRealDir(dst)) return HResultFromWin32(ERROR_ALREADY_EXISTS);
  if (option(fofxKeepNewerFile) &&
      (dst.st_mtim.tv_sec > src.st_mtim.tv_sec ||
       (dst.st_mtim.tv_sec == src.st_mtim.tv_sec && dst.st_mtim.tv_nsec > src.st_mtim.tv_nsec))) {
    skip = true;
    return S_OK;
  }
  replace = true;
  return S_OK;
}

HRESULT Batch::copyEntry(const fs::path &src, fs::path dst, bool durable) {
  if (Failed(checkStatus())) return stop_;
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) return HResultFromErrno(errno);
  bool replace, skip;
  HRESULT hr = resolveTarget(dst, st, replace, skip);
  if (Failed(hr)) return hr;
  if (skip) return advance(S_ISREG(st.st_mode) ? st.st_size : 0, 1);
  if (S_ISLNK(st.st_mode)) {
    if (Failed(hr = copyLink(src, dst, replace))) return hr;
    return advance(0, 1);
  }
  if (S_ISREG(st.st_mode)) {
    if (Failed(hr = copyFile(src, st, dst, replace, durable))) return hr;
    return advance(0, 1);
  }
  if (!isRealDir(st)) return HResultFromWin32(ERROR_NOT_SUPPORTED);

  if (::mkdir(dst.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0 && errno != EEXIST)
    return HResultFromErrno(errno);
  if (Failed(hr = advance(0, 1))) return hr;
  std::vector<std::string> names;
  if (int err = listFolder(src, names)) return HResultFromErrno(err);
  for (const auto &n : names) {
    if (option(fofNoRecursion)) {
      struct stat child;
      if (::lstat((src / n).c_str(), &child) == 0 && isRealDir(child)) continue;
    }
    if (Failed(hr = copyEntry(src / n, dst / n, durable))) return hr;
  }
  if (durable) {
    Fd dir(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0 || ::fsync(dir.fd) != 0) return HResultFromErrno(errno);
  }
  return S_OK;
}

HRESULT Batch::copyLink(const fs::path &src, const fs::path &dst, bool replace) {
  std::error_code ec;
  fs::path linkTarget = fs::read_symlink(src, ec);
  if (ec) return HResultFromErrno(ec.value());
  fs::path tmp = temporaryBeside(dst);
  if (::symlink(linkTarget.c_str(), tmp.c_str()) != 0) return HResultFromErrno(errno);
  if (int err = renameInPlace(tmp, dst, replace)) {
    ::unlink(tmp.c_str());
    return HResultFromErrno(err);
  }
  return S_OK;
}

// Copies the data (holes stay holes), mode and times into a temporary file beside dst and renames
// it into place once complete and closed.
HRESULT Batch::copyFile(const fs::path &src, const struct stat &st, const fs::path &dst, bool replace,
                        bool durable) {
  Fd in(::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) return HResultFromErrno(errno);
  struct stat ist;
  if (::fstat(in.fd, &ist) != 0) return HResultFromErrno(errno);
  fs::path tmp = temporaryBeside(dst);
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return HResultFromErrno(errno, platform::ErrnoContext::CreateFile);

  auto fail = [&](HRESULT hr) {
    ::close(out.release());
    ::unlink(tmp.c_str());
    return hr;
  };
  const int64_t size = ist.st_size;
  int64_t off = 0;
  bool shrunk = false; // the source got shorter while we copied: the copy ends where it ended
  while (off < size && !shrunk) {
    if (Failed(checkStatus())) return fail(stop_);
    off_t data = ::lseek(in.fd, off, SEEK_DATA);
    if (data < 0) data = errno == ENXIO ? size : off; // ENXIO: only a hole is left
    if (data > off) {
      int64_t hole = std::min<int64_t>(data, size) - off;
      off += hole;
      if (Failed(advance(hole, 0))) return fail(stop_);
      continue;
    }
    off_t end = ::lseek(in.fd, off, SEEK_HOLE);
    if (end <= off) end = size;
    while (off < end) {
      int64_t n =
          port_.CopyBlock(in.fd, out.fd, off, static_cast<size_t>(std::min<int64_t>(kCopyBlock, end - off)));
      if (n < 0) return fail(HResultFromErrno(errno));
      if (n == 0) {
        shrunk = true;
        break;
      }
      off += n;
      if (Failed(advance(n, 0))) return fail(stop_);
    }
  }
  if (::ftruncate(out.fd, off) != 0) return fail(HResultFromErrno(errno));
  struct timespec times[2] = {ist.st_atim, ist.st_mtim};
  if (::fchmod(out.fd, ist.st_mode & 07777) != 0 || ::futimens(out.fd, times) != 0)
    return fail(HResultFromErrno(errno));
  if (durable && ::fsync(out.fd) != 0) return fail(HResultFromErrno(errno));
  if (::close(out.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return HResultFromErrno(err);
  }
  (void)st;
  if (int err = renameInPlace(tmp, dst, replace)) {
    ::unlink(tmp.c_str());
    return HResultFromErrno(err);
  }
  return S_OK;
}

HRESULT Batch::moveEntry(const fs::path &src, fs::path dst, bool top) {
  if (Failed(checkStatus())) return stop_;
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) return HResultFromErrno(errno);
  bool replace, skip;
  HRESULT hr = resolveTarget(dst, st, replace, skip);
  if (Failed(hr)) return hr;
  if (skip) return top ? advance(0, 1) : S_OK;

  struct stat existing;
  bool merge = isRealDir(st) && ::lstat(dst.c_str(), &existing) == 0 && isRealDir(existing);
  if (!merge) {
    int err = port_.Rename(src, dst, replace);
    if (err == 0) return top ? advance(0, 1) : S_OK;
    if (err != EXDEV) return HResultFromErrno(err);
    // Across file systems: copy all, flushed and closed, and only then remove the source.
    if (top && sameDevice(src, dst.parent_path())) measure(src, true); // not foreseen by the plan
    if (Failed(hr = copyEntry(src, dst, true))) return hr;
    Fd parent(::open(dst.parent_path().empty() ? "." : dst.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0 || ::fsync(parent.fd) != 0) return HResultFromErrno(errno);
    return deleteEntry(src, false);
  }
  std::vector<std::string> names;
  if (int e = listFolder(src, names)) return HResultFromErrno(e);
  for (const auto &n : names)
    if (Failed(hr = moveEntry(src / n, dst / n, false))) return hr;
  if (::rmdir(src.c_str()) != 0) return HResultFromErrno(errno);
  return top ? advance(0, 1) : S_OK;
}

HRESULT Batch::deleteEntry(const fs::path &p, bool counted) {
  if (Failed(checkStatus())) return stop_;
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return HResultFromErrno(errno);
  if (isRealDir(st)) {
    std::vector<std::string> names;
    if (int err = listFolder(p, names)) return HResultFromErrno(err);
    for (const auto &n : names) {
      if (option(fofNoRecursion)) {
        struct stat child;
        if (::lstat((p / n).c_str(), &child) == 0 && isRealDir(child)) continue;
      }
      if (HRESULT hr = deleteEntry(p / n, counted); Failed(hr)) return hr;
    }
    if (::rmdir(p.c_str()) != 0) return HResultFromErrno(errno);
  } else if (::unlink(p.c_str()) != 0) {
    return HResultFromErrno(errno);
  }
  return counted ? advance(0, 1) : S_OK;
}

HRESULT Batch::renameEntry(const fs::path &src, const std::string &newName) {
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) return HResultFromErrno(errno);
  fs::path target = src.parent_path() / newName;
  if (target == src) return advance(0, 1);
  bool replace = false;
  struct stat dst;
  if (::lstat(target.c_str(), &dst) == 0) {
    if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) {
      replace = true; // same entry, another spelling
    } else if (option(fofRenameOnCollision)) {
      target = freeNameFor(target);
    } else if (!option(fofNoConfirmation) || isRealDir(st) || isRealDir(dst)) {
      return HResultFromWin32(ERROR_ALREADY_EXISTS);
    } else {
      replace = true;
    }
  }
  if (int err = port_.Rename(src, target, replace)) return HResultFromErrno(err);
  return advance(0, 1);
}

HRESULT Batch::newEntry(const fs::path &folder, const std::string &name, uint32_t attributes) {
  if (HRESULT hr = ensureFolder(folder); Failed(hr)) return hr;
  fs::path target = folder / name;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (::mkdir(target.c_str(), 0777) == 0) return S_OK;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::lstat(target.c_str(), &st) == 0 && isRealDir(st)) return S_OK;
    return err == EEXIST ? HResultFromWin32(ERROR_ALREADY_EXISTS) : HResultFromErrno(err);
  }
  if (option(fofRenameOnCollision)) {
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) target = freeNameFor(target);
  }
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? HResultFromWin32(ERROR_FILE_EXISTS) : HResultFromErrno(errno);
  if (::close(fd) != 0) return HResultFromErrno(errno);
  return S_OK;
}

} // namespace

uint32_t FileOperationFlags(Tqv_FileOperationOptions options) {
  uint32_t flags = 0;
  for (unsigned i = 0; i < 27; ++i)
    if (options.SetValue() & (1u << i)) flags |= kFlagValues[i];
  return flags;
}

void SetNativeProgressDialogFactory(Tqv_ProgressDialogFactory factory) {
  std::lock_guard lock(gFactoryLock);
  gFactory = std::move(factory);
}

IOperationsProgressDialogPtr CreateNativeProgressDialog() {
  Tqv_ProgressDialogFactory factory;
  {
    std::lock_guard lock(gFactoryLock);
    factory = gFactory;
  }
  if (factory)
    if (auto dialog = factory()) return dialog;
  return std::make_shared<Tqv_CustomOperationsProgressDialog>();
}

int Tqv_FileOperationPort::Rename(const fs::path &from, const fs::path &to, bool replace) {
  return renameInPlace(from, to, replace);
}

int64_t Tqv_FileOperationPort::CopyBlock(int in, int out, int64_t offset, size_t count) {
  loff_t inOff = offset, outOff = offset;
  ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, count, 0);
  if (n >= 0) return n;
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF &&
      errno != EPERM)
    return -1;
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
      if (w == 0) errno = ENOSPC;
      return -1;
    }
    written += static_cast<size_t>(w);
  }
  return r;
}

HRESULT Tqv_ShellItem::GetDisplayName(Tqv_ItemDisplayName form, std::string &name) const {
  if (form == Tqv_ItemDisplayName::sigdnFileSysPath) {
    std::error_code ec;
    name = FPath.empty() ? fs::current_path(ec).string() : FPath.string();
    return ec ? HResultFromErrno(ec.value()) : S_OK;
  }
  std::string s = FPath.string();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  auto base = fileNamePart(s);
  name = base.empty() ? s : base;
  return S_OK;
}

void Tqv_FileOperationItem::SetTemplate(const std::string &value) {
  FTemplate = fileNamePart(value);
}

Tqv_FileOperationItem &Tqv_FileOperationItems::append(Tqv_FileOperationType type, const std::string &source,
                                                      const std::string &destination, Tqv_NameForm form) {
  auto item = std::make_unique<Tqv_FileOperationItem>();
  item->OperationType = type;
  item->Source = source;
  item->Destination = destination;
  item->NameForm = form;
  FItems.push_back(std::move(item));
  return *FItems.back();
}

void Tqv_FileOperationItems::AddCopyOperation(const std::string &aSource, const std::string &aDestination,
                                              Tqv_NameForm form) {
  append(foCopy, aSource, aDestination, form);
}
void Tqv_FileOperationItems::AddMoveOperation(const std::string &aSource, const std::string &aDestination,
                                              Tqv_NameForm form) {
  append(foMove, aSource, aDestination, form);
}
void Tqv_FileOperationItems::AddDeleteOperation(const std::string &aSource, Tqv_NameForm form) {
  append(foDelete, aSource, {}, form);
}
void Tqv_FileOperationItems::AddRenameOperation(const std::string &aSource, const std::string &aNewName,
                                                Tqv_NameForm form) {
  append(foRename, aSource, aNewName, form);
}
void Tqv_FileOperationItems::AddNewOperation(const std::string &aDestination, uint32_t aFileAttributes,
                                             const std::string &aTemplateName) {
  auto &item = append(foNew, {}, aDestination, nfLiteral);
  item.FileAttributes = aFileAttributes;
  item.SetTemplate(aTemplateName);
}

// ----- Tqv_FileOperation -----

Tqv_FileOperation::Tqv_FileOperation() : FPort(std::make_shared<Tqv_FileOperationPort>()) {}
Tqv_FileOperation::~Tqv_FileOperation() = default;

void Tqv_FileOperation::SetPort(Tqv_FileOperationPortPtr port) {
  FPort = port ? std::move(port) : std::make_shared<Tqv_FileOperationPort>();
}

bool Tqv_FileOperation::CheckResult(HRESULT hr) {
  if (Succeeded(hr)) return true;
  if (OnError) OnError(this, hr);
  if (OnErrorAction) OnErrorAction(this, hr);
  return false;
}

void Tqv_FileOperation::KeepCallbackException(std::exception_ptr e) {
  if (!FCallbackException) FCallbackException = std::move(e);
}

void Tqv_FileOperation::DoStartOperations() {
  if (OnStartOperations) OnStartOperations(this);
}
void Tqv_FileOperation::DoFinishOperations() {
  if (OnFinishOperations) OnFinishOperations(this);
}
void Tqv_FileOperation::DoProgress(int32_t aWorkTotal, int32_t aWorkSoFar,
                                   const Iqv_FileOperationProgressInfoPtr &aInfo) {
  if (OnProgress) OnProgress(this, aWorkTotal, aWorkSoFar, aInfo);
  if (OnProgressAction) OnProgressAction(this, aWorkTotal, aWorkSoFar, aInfo);
}

namespace {
// The matches of an item's source, as full paths in name order. A failure code for a source that
// can never name an entry.
HRESULT findMatches(const Tqv_FileOperationItem &item, bool filesOnly, std::vector<std::string> &matches) {
  const std::string dir = directoryPart(item.Source), name = fileNamePart(item.Source);
  struct stat st;
  auto exists = [](const std::string &p, struct stat &s) { return ::lstat(p.c_str(), &s) == 0; };
  if (item.NameForm == nfLiteral) {
    if (name.empty() || name == "." || name == "..") return HResultFromWin32(ERROR_INVALID_NAME);
    if (exists(item.Source, st)) {
      matches.push_back(item.Source);
      return S_OK;
    }
    // The caller named one file: a copy, move or rename of nothing must not pass for done. A delete of
    // a file that is already gone has reached its goal.
    return item.OperationType == foDelete ? S_OK : HResultFromWin32(ERROR_FILE_NOT_FOUND);
  }
  if (name.empty() || name == "." || name == "..") return S_OK;
  if (!platform::HasWildcards(name)) {
    if (exists(item.Source, st)) matches.push_back(item.Source);
    return S_OK;
  }
  std::vector<std::string> names;
  listFolder(dir, names); // a folder that cannot be read has no matches
  for (const auto &n : names) {
    if (!platform::MatchesMask(n, name)) continue;
    std::string full = dir + n; // "%s%s": the directory part ends in its delimiter
    if (filesOnly && exists(full, st) && S_ISDIR(st.st_mode)) continue;
    matches.push_back(std::move(full));
  }
  return S_OK;
}
} // namespace

bool Tqv_FileOperation::Execute() {
  FCancelOperation.store(false);
  FAborted = false;
  FCallbackException = nullptr;

  Batch batch(*this, *FPort);
  HRESULT hr = batch.SetOperationFlags(FileOperationFlags(Options));

  for (size_t i = 0; i < FOperations.Count(); ++i) {
    const Tqv_FileOperationItem &item = FOperations[i];
    if (!CheckResult(hr)) continue;
    const std::string folderPath = directoryPart(item.Destination);
    const std::string newName = fileNamePart(item.Destination);
    IShellItemPtr folder;
    hr = batch.CreateFolderItem(folderPath, folder);
    if (!CheckResult(hr)) continue;

    if (item.OperationType == foNew) {
      hr = batch.Queue(QueuedKind::New, nullptr, folder, newName, item.FileAttributes, item.Template());
      continue;
    }
    std::vector<std::string> matches;
    hr = findMatches(item, Options.Contains(fofFilesOnly), matches);
    for (const auto &match : matches) {
      if (!CheckResult(hr)) break;
      IShellItemPtr source;
      hr = batch.CreateItem(match, source);
      if (!CheckResult(hr)) break;
      switch (item.OperationType) {
      case foCopy:
        hr = batch.Queue(QueuedKind::Copy, source, folder, newName);
        break;
      case foMove:
        hr = batch.Queue(QueuedKind::Move, source, folder, newName);
        break;
      case foDelete:
        hr = batch.Queue(QueuedKind::Delete, source, nullptr, {});
        break;
      case foRename:
        hr = batch.Queue(QueuedKind::Rename, source, nullptr, newName);
        break;
      case foNew:
        break;
      }
    }
  }

  if (CheckResult(hr)) {
    IFileOperationProgressSinkPtr sink = FileOperationProgressSink
                                             ? FileOperationProgressSink
                                             : std::make_shared<Tqv_DefaultFileOperationProgressSink>(this);
    batch.Advise(sink);
    hr = S_OK;
    if (Options.Contains(fofSilent) && CheckResult(hr))
      hr = batch.SetProgressDialog(std::make_shared<Tqv_fopOperationsProgressDialog>(this));
    if (CheckResult(hr)) hr = batch.PerformOperations();
    batch.Unadvise();
  }
  FAborted = batch.AnyOperationsAborted();
  if (FAborted && OnAborted) OnAborted(this);
  bool ok = CheckResult(hr) && !FAborted;
  if (FCallbackException) std::rethrow_exception(std::exchange(FCallbackException, nullptr));
  return ok;
}

// ----- sink, progress information, dialog -----

Tqv_FileOperation::Tqv_ItemInfo::Tqv_ItemInfo(IShellItemPtr aShellItem) : FShellItem(std::move(aShellItem)) {
  if (!FShellItem) return;
  HRESULT hr = FShellItem->GetDisplayName(Tqv_ItemDisplayName::sigdnFileSysPath, FFullName);
  if (Failed(hr)) throw EComError(hr, "item has no file-system path");
  hr = FShellItem->GetDisplayName(Tqv_ItemDisplayName::sigdnNormalDisplay, FName);
  if (Failed(hr)) throw EComError(hr, "item has no display name");
}

Tqv_FileOperation::Tqv_ProgressInfo::Tqv_ProgressInfo(Tqv_FileOperationType aOperationType,
                                                      const IShellItemPtr &aSource,
                                                      const IShellItemPtr &aDestination, std::string aNewName)
    : FOperationType(aOperationType), FNewName(std::move(aNewName)) {
  if (aSource) FSource = std::make_shared<Tqv_ItemInfo>(aSource);
  if (aDestination) FDestination = std::make_shared<Tqv_ItemInfo>(aDestination);
}

HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::StartOperations() {
  if (fop) fop->DoStartOperations();
  return S_OK;
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::FinishOperations(HRESULT) {
  if (fop) fop->DoFinishOperations();
  return S_OK;
}

HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::announce(Tqv_FileOperationType type,
                                                                          const IShellItemPtr &source,
                                                                          const IShellItemPtr &destination,
                                                                          const std::string &newName) {
  fCurrentInfo.reset();
  try {
    fCurrentInfo = std::make_shared<Tqv_ProgressInfo>(type, source, destination, newName);
  } catch (const EComError &e) {
    if (fop) fop->CheckResult(e.ErrorCode); // reported, but the step goes on
  }
  return S_OK;
}

HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::PreRenameItem(uint32_t,
                                                                               const IShellItemPtr &item,
                                                                               const std::string &newName) {
  return announce(foRename, item, nullptr, newName);
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::PreMoveItem(
    uint32_t, const IShellItemPtr &item, const IShellItemPtr &destinationFolder, const std::string &newName) {
  return announce(foMove, item, destinationFolder, newName);
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::PreCopyItem(
    uint32_t, const IShellItemPtr &item, const IShellItemPtr &destinationFolder, const std::string &newName) {
  return announce(foCopy, item, destinationFolder, newName);
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::PreDeleteItem(uint32_t,
                                                                               const IShellItemPtr &item) {
  return announce(foDelete, item, nullptr, {});
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::PreNewItem(
    uint32_t, const IShellItemPtr &destinationFolder, const std::string &newName) {
  return announce(foNew, nullptr, destinationFolder, newName);
}
HRESULT Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink::UpdateProgress(uint32_t workTotal,
                                                                                uint32_t workSoFar) {
  if (fop && workTotal != 0 && workSoFar != 0)
    fop->DoProgress(static_cast<int32_t>(workTotal), static_cast<int32_t>(workSoFar), fCurrentInfo);
  return S_OK;
}

Tqv_FileOperation::Tqv_fopOperationsProgressDialog::Tqv_fopOperationsProgressDialog(
    Tqv_FileOperation *aFileOperation)
    : FNativeProgressDialog(CreateNativeProgressDialog()), fop(aFileOperation) {}

HRESULT Tqv_FileOperation::Tqv_fopOperationsProgressDialog::GetOperationStatus(Tqv_OperationStatus &status) {
  if (fop && fop->Cancelled()) {
    status = Tqv_OperationStatus::pdopsCancelled;
    return S_OK;
  }
  return FNativeProgressDialog->GetOperationStatus(status);
}

} // namespace vesk::base
