#pragma once
// The streamed backup of one database: the server writes its backup into a pipe (a FIFO in the job's
// working folder), and its bytes go as they arrive, through one bounded buffer, into the archive
// entry of the set (the parallel deflate takes them block by block) and, when the job verifies, at
// the same time into a restore into a scratch database. The slowest of them sets the pace; memory
// stays at the buffer's few MiB whatever the size of the database.
//
// The reorganisation uses the same stream with its restore as the job's result: the restore goes
// into a target beside the database (Reorganise), which the caller swaps in once the backup and the
// restore have succeeded; the backup with reorganisation packs the archive at the same time, the
// reorganisation alone has none (Archive off).
//
// Why pipes and not the services API's "stdout" and "stdin": the server hands its output to the
// service manager's client through a small buffer, query by query; on Firebird 3.0.11 a backup to
// "stdout" takes five to ten times as long as the same backup into a file, a restore from "stdin"
// a fifth to a third longer than from a file. gbak writes its backup file strictly in order, so a
// pipe in its place gives the bytes at the speed of a file; the verification restores from a second
// pipe (TDSServer_RestorePipe), fed from the buffer on a thread of its own.
//
// Outcomes: a backup that fails (the server's error, or a stream the server ends early) stops the
// stream, and the archive is never written; a failing packing stops the backup too; a verification
// that fails only leaves the stream (the job then keeps the set as a defective one). The archive's
// volumes stay hidden until FinishArchive names and describes it; dropped, nothing is left. The
// scratch database, or what is left of the reorganisation's target, goes with the object.
//
// Each step runs on a thread of its own and reports through TDSServer_StreamSteps; the job's thread
// sends their lines in the job's order by the Finish calls. Nothing here reads a thread's settings:
// the request holds every value.
//
// Ownership: the object owns the steps' threads; the destructor stops what still runs and joins.
// Threads: the job's thread. Errors: the Finish calls raise what sending the lines raises (the
// connection layer's error); the steps' errors are lines and false.

#include "platform/StreamFanOut.h"
#include "service/jobs/TDSServer_StreamSteps.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk::service {

class TDSServer_RestorePipe;

struct TBackupStreamRequest {
  std::string ServerName;
  int32_t Port = 3050;
  std::string UserName, Password; // the service's database user; never logged
  std::string DatabaseFile;
  std::string BackupPipe;  // the pipe the server writes, in the working folder (made here)
  std::string EntryName;   // the backup's name in the archive ("00000001.gbk")
  std::string ArchiveFile; // the archive's name while it is written
  TArchivePacking Packing;
  bool Encrypt = false;      // the archive's entry enciphered on the way (an enciphered alias)
  uint64_t ExpectedSize = 0; // the database file's size: the 100 % of the progress
  bool Verify = false;
  std::string ScratchDatabase; // the verification's restore target
  int32_t PageSize = 0;
  std::string ServerVersion; // of the server that writes the backup, as the restore reports it
  size_t BufferSize = 4 << 20;
  // Asked on the job's thread by FinishArchive: files the archive takes after the entry (the VYR
  // part of a set; TDS_Server_CustomZipFile::TStreamEnd::Files). Empty: none.
  std::function<std::vector<std::string>()> FilesAfterEntry;
  // Without it no archive and no packing step: the stream goes into the restore only.
  bool Archive = true;
  // The restore (Verify) is the reorganisation: ScratchDatabase is its target beside the database,
  // restored as the job's own gbak restore (its lines without the verification's, no shadow), and
  // the caller swaps it in after FinishVerification answered true, before the object goes.
  bool Reorganise = false;
};

class TDSServer_BackupStream {
public:
  // Starts the backup, the packing and, when asked, the verification. Raises EDatabaseAction-like
  // std::runtime_error when the pipe cannot be made.
  explicit TDSServer_BackupStream(TBackupStreamRequest ARequest);
  ~TDSServer_BackupStream();
  TDSServer_BackupStream(const TDSServer_BackupStream &) = delete;
  TDSServer_BackupStream &operator=(const TDSServer_BackupStream &) = delete;

  // The backup's lines until it has ended; whether the server wrote the whole backup. When it
  // failed because the packing failed, the packing's lines follow.
  bool FinishBackup(TDSServer_CustomAction &AAction);
  // The verification's lines until it has ended; whether the scratch restore succeeded (true when
  // the job does not verify, and when a failing packing stopped it: the set then fails there).
  // With Reorganise the restore's lines; whether the target is complete (false when the packing
  // stopped it: the target is never swapped in from a stream that did not end whole).
  bool FinishVerification(TDSServer_CustomAction &AAction);
  // Names and describes the archive and adds the request's files after the entry, then its lines
  // until it is written; whether it was.
  bool FinishArchive(TDSServer_CustomAction &AAction, const std::string &AArchiveFile,
                     const TArchiveDescription &ADescription);
  // Stops every step and drops the archive.
  void Abandon();

  // Test seam: called on the job's thread with the scratch database's name (the reorganisation's
  // target) before the restore starts (a test puts a folder there to make the restore fail).
  // Empty: none.
  static void SetScratchHook(std::function<void(const std::string &AScratch)> AHook);

private:
  bool backup(TDSServer_CustomAction &ARoot);
  bool readPipe();
  void makePipe();
  bool verify(TDSServer_CustomAction &ARoot);
  bool reorganise(TDSServer_CustomAction &ARoot);
  bool feedWhile(TDSServer_RestorePipe &APipe, const std::function<bool()> &ARequest);
  bool pack(TDSServer_CustomAction &ARoot);
  std::optional<TDS_Server_CustomZipFile::TStreamEnd> awaitEnd();
  void decide(std::optional<TDS_Server_CustomZipFile::TStreamEnd> AEnd);

  const TBackupStreamRequest FRequest;
  platform::TStreamFanOut FStream;
  std::mutex FLock;
  std::condition_variable FDecided;
  bool FHasDecision = false;
  std::optional<TDS_Server_CustomZipFile::TStreamEnd> FEnd;
  std::atomic<bool> FPackFailedFirst{false};
  int FPipe = -1;
  std::string FPipeRecord;
  bool FBackupEnded = false, FBackupSucceeded = false; // under FLock
  std::string FScratchRecord;
  size_t FArchiveReader = 0, FRestoreReader = 0; // the stream's readers
  // Declared last: the threads end before the members they use.
  TDSServer_StreamSteps FSteps;
  size_t FBackupStep = 0, FVerifyStep = 0, FPackStep = 0, FPipeStep = 0;
};

} // namespace vesk::service
