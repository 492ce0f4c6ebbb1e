#pragma once
// The backup file of a restore as a pipe that this service feeds: the server restores from the pipe
// as from a file, at the speed of a file (a restore from the services API's "stdin" goes query by
// query and takes a fifth to a third longer on Firebird 3.0).
//
// The pipe gives the server its stream as the only file of a backup in files: first the header such
// a file begins with ("file No. 1 of 1", 100 bytes), then the stream. Without it the server takes the
// pipe for a single backup file, and Firebird 3.0.11 handles the early end of such a file badly: it
// asks a terminal it does not have for the next volume, closes the file's descriptor twice (the
// second close hits whatever file or socket of the server got that number meanwhile, which later
// fails other databases' work with "Bad file descriptor" and can take the server down) and then
// ends the restore of what it read WITHOUT an error. With the header an early end is the
// server's error "unexpected end of file on backup file", its descriptor closed once; a whole
// stream restores as from its file. The header is also why the server's look at the head of the
// file (it reads 100 bytes and seeks back unless they are such a header) needs no seek on a pipe.
//
// Ownership: the object owns the pipe (made here in the working folder, the server's group may read
// it) and this end of it, opened for reading and writing, so the server never waits to open it and
// no write ever raises SIGPIPE. The destructor closes it and removes the entry; it is recorded as a
// job leftover until then, so a service killed while feeding leaves nothing at its next start.
// A restore that will replace a database names its target (WriteBehind): between two writes the feed
// has the disk write what the server has written of it so far, so that the sync before the swap finds
// little left (without it all of a restored database waits in the page cache until then).
// Threads: one thread feeds; Path may be read by any. Errors: the constructor raises
// std::runtime_error with a user text when the pipe cannot be made.

#include "platform/FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace vesk::service {

// Makes the pipe AFile for the database server (mode 0660, the server's group) and opens it with
// AFlags (plus O_NONBLOCK, O_NOFOLLOW, O_CLOEXEC); the descriptor. The entry must be the pipe made
// here. Raises std::runtime_error with a user text.
int MakeServerPipe(const std::string &AFile, int AFlags);

class TDSServer_RestorePipe {
public:
  using TInput = std::function<size_t(char *, size_t)>;

  explicit TDSServer_RestorePipe(std::string AFile);
  ~TDSServer_RestorePipe();
  TDSServer_RestorePipe(const TDSServer_RestorePipe &) = delete;
  TDSServer_RestorePipe &operator=(const TDSServer_RestorePipe &) = delete;

  const std::string &Path() const { return FFile; }
  // The file the restore writes, handed to the disk as the feed goes on (see above); before Feed.
  void WriteBehind(std::string ATarget) { FTarget = std::move(ATarget); }

  // Writes AInput's bytes (until it gives 0) into the pipe and then ends the stream. False when
  // AReaderEnded answers true before the server took every byte (the restore has ended: the rest
  // is not written). AMeanwhile, when given, runs between two writes and while the feed waits. With a
  // WriteBehind target the feed returns only when AReaderEnded answers true, the stream ended.
  // What AInput raises goes on, with the stream ended early (the server then fails the restore with
  // its error "unexpected end of file on backup file").
  bool Feed(const TInput &AInput, const std::function<bool()> &AReaderEnded,
            const std::function<void()> &AMeanwhile = {});

private:
  bool write(const char *AData, size_t ASize, const std::function<bool()> &AReaderEnded,
             const std::function<void()> &AMeanwhile);
  bool drained(const std::function<bool()> &AReaderEnded, const std::function<void()> &AMeanwhile);
  void close();
  void writeBehind();

  const std::string FFile;
  std::string FTarget;
  platform::FileDescriptor FTargetFd;
  std::chrono::steady_clock::time_point FWrittenBehind{};
  std::string FRecord;
  int FPipe = -1;
};

} // namespace vesk::service
