#pragma once
// An open file descriptor owned by one object and closed with it, the release of a file's cached
// pages, and the flush of a folder's entries after a file was renamed into it or made in it.
//
// A FileDescriptor belongs to one thread at a time; DropCachedPages and SyncFolder may run on any
// thread.

#include <filesystem>
#include <utility>

namespace vesk::platform {

class FileDescriptor {
public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor &operator=(FileDescriptor &&other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and holds fd.
  void reset(int fd = -1);

private:
  int fd_ = -1;
};

// Drops the file's clean pages from the page cache (its content stays as it is; pages not yet
// written are only handed to the disk). Removing a file frees its cached pages too, which takes the
// better part of a second for a database of some hundred MiB: dropped beforehand, while the file is
// not used, the removal is quick. False when the file cannot be opened.
bool DropCachedPages(const std::filesystem::path &file);

// Writes the entries of the folder (an empty path: the working folder) to the disk, so that a
// rename into it or a new file in it survives a crash. False when the folder cannot be opened or
// flushed; the callers go on either way, as the file itself is complete.
bool SyncFolder(const std::filesystem::path &folder);

} // namespace vesk::platform
