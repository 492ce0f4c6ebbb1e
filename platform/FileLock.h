#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the life of the object. Each object opens
// its own file description, so two objects exclude each other also inside one process, across threads.
// The kernel drops the lock when the holder's process ends. The lock file itself is never removed:
// removing it would let a newcomer lock a fresh inode while an old holder still holds the old one.
//
// Raises std::system_error when the lock file cannot be opened or locked. Move-only.

#include <filesystem>

namespace vesk::platform {

class FileLock {
public:
  // Creates the lock file with the given mode when missing and blocks until the lock is held.
  explicit FileLock(const std::filesystem::path &lockFile, unsigned mode = 0600);
  ~FileLock();
  FileLock(FileLock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock &operator=(FileLock &&) = delete;
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;

  int Handle() const { return fd_; }

private:
  int fd_ = -1;
};

// Creates a folder and its missing parents with the given mode for the folders it creates.
// Raises std::system_error naming the folder.
void CreateFolders(const std::filesystem::path &folder, unsigned mode);

} // namespace vesk::platform
