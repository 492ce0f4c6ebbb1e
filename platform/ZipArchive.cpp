/*
 * Writes and reads ZIP archives through libzip, with the archive itself spread over volumes by
 * TZipVolumeWriter and TZipVolumeReader. The writer collects entries first; Close then runs
 * libzip, which pulls input through fileSourceCallback and pushes the archive through
 * targetCallback. The reader gives libzip a seekable view of the joined volumes through
 * viewCallback, lists the entries once and opens them by index. Because libzip is C code, the
 * callbacks catch exceptions, note the first one in a Failure and return -1, and the writer raises
 * it again after zip_close.
 */
#include "platform/ZipArchive.h"

#include "platform/Guid.h"
#include "platform/ParallelDeflate.h"
#include "platform/ServerFiles.h"
#include "platform/ZipVolumes.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vesk::platform {

// The base class is built first, from copies of both texts, before the members take them over;
// what() reads "message (file)".
EZipFileFailure::EZipFileFailure(std::string fileName, int errorCode, std::string errorMessage)
    : EZipError(errorMessage + " (" + fileName + ")"), fileName_(std::move(fileName)), errorCode_(errorCode),
      errorMessage_(std::move(errorMessage)) {}

namespace {

// Joins a libzip code with an errno value, if there is one. The text belongs to the error object
// and is copied before that is released.
std::string libzipText(int zipCode, int sysCode) {
  zip_error_t e;
  zip_error_init_with_code(&e, zipCode);
  if (sysCode != 0) {
    zip_error_fini(&e);
    zip_error_init(&e);
    zip_error_set(&e, zipCode, sysCode);
  }
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// --- reading one source file for the writer

struct Progress {
  // Counts input bytes, not compressed ones: 100 of 400 bytes report 25.0. A total of 0, as with
  // streams alone, reports 100 instead of dividing by zero.
  uint64_t total = 0, done = 0;
  TZipProgress report;
  std::function<void(uint64_t)> bytes;
  void add(uint64_t n) {
    done += n;
    if (bytes) bytes(done);
    if (report) report(total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total));
  }
};

// Carries the first error out of the libzip callbacks. The file error wins over the message when
// both are set, since it names the file and the code.
struct Failure {
  std::optional<EZipFileFailure> file;
  std::string message;
};

// With a level of 1 to 9 the source hands libzip the entry already deflated on the pool, with the
// size and CRC of the input once the stream is complete; libzip then only enciphers and writes it.
struct FileSource {
  fs::path path;         // for a stream: the entry's name, for the texts
  TZipStreamInput input; // set for a stream, read once instead of the file
  bool opened = false;
  time_t mtime = 0;
  int level = 0;
  unsigned threads = 0;
  int fd = -1;
  std::unique_ptr<TParallelDeflate> deflate;
  std::optional<std::pair<uint64_t, uint32_t>> deflated; // size and CRC of the complete input
  // What libzip fetches with ZIP_SOURCE_ERROR after a callback has returned -1.
  zip_error_t error;
  // Progress and failure are borrowed from Close and outlive the source, as libzip frees its
  // sources within Impl::write.
  Progress *progress;
  Failure *failure;
};

void recordFileFailure(FileSource &s, int zipCode) {
  // Read first, before another call can change errno.
  const int sys = errno;
  zip_error_set(&s.error, zipCode, sys);
  if (!s.failure->file) s.failure->file.emplace(s.path.string(), zipCode, libzipText(zipCode, sys));
}

// Feeds both the deflater and the uncompressed stream path, and returns 0 at the end of the input.
// Errors are raised here, so callers on the libzip side have to catch them.
size_t readInput(FileSource &s, void *data, size_t len) {
  if (s.input) {
    const size_t got = s.input(data, len);
    s.progress->add(got);
    return got;
  }
  ssize_t n;
  do
    n = ::read(s.fd, data, len);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int sys = errno;
    throw EZipFileFailure(s.path.string(), ZIP_ER_READ, libzipText(ZIP_ER_READ, sys));
  }
  s.progress->add(static_cast<uint64_t>(n));
  return static_cast<size_t>(n);
}

// Hands libzip compressed bytes, while the deflater draws its input through readInput. The handler
// for EZipFileFailure comes first because the general one would lose the file name and code.
zip_int64_t readDeflated(FileSource &s, void *data, zip_uint64_t len) {
  try {
    return static_cast<zip_int64_t>(s.deflate->Read(data, static_cast<size_t>(len)));
  } catch (const EZipFileFailure &e) {
    zip_error_set(&s.error, e.ErrorCode(), EIO);
    if (!s.failure->file) s.failure->file.emplace(e);
  } catch (const std::exception &e) {
    zip_error_set(&s.error, ZIP_ER_INTERNAL, 0);
    if (s.failure->message.empty()) s.failure->message = "\"" + s.path.string() + "\": " + e.what();
  }
  return -1;
}

// Serves one entry to libzip: OPEN, then READ until it returns 0, then CLOSE, with STAT possible
// before, during and after. Once zip_source_function has succeeded, libzip owns the state and ends
// it with FREE.
zip_int64_t fileSourceCallback(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto &s = *static_cast<FileSource *>(state);
  switch (cmd) {
  case ZIP_SOURCE_OPEN:
    if (s.input) {
      // A stream can be read only once.
      if (s.opened) {
        zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
        if (s.failure->message.empty()) s.failure->message = "\"" + s.path.string() + "\" read twice";
        return -1;
      }
      s.opened = true;
    } else {
      s.fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (s.fd < 0) {
        recordFileFailure(s, ZIP_ER_OPEN);
        return -1;
      }
    }
    // Drops the size and CRC of an earlier pass, so that STAT cannot report them for the new one.
    s.deflated.reset();
    if (s.level > 0) {
      try {
        // The deflater keeps a reference to s, which holds because CLOSE or the deletion of s
        // destroys the deflater first.
        s.deflate = std::make_unique<TParallelDeflate>(
            [&s](void *data, size_t len) { return readInput(s, data, len); }, s.level, s.threads);
      } catch (const std::exception &e) {
        zip_error_set(&s.error, ZIP_ER_MEMORY, 0);
        if (s.failure->message.empty()) s.failure->message = e.what();
        return -1;
      }
    }
    return 0;
  case ZIP_SOURCE_READ: {
    if (s.deflate) return readDeflated(s, data, len);
    if (s.input) {
      try {
        return static_cast<zip_int64_t>(readInput(s, data, static_cast<size_t>(len)));
      } catch (const std::exception &e) {
        zip_error_set(&s.error, ZIP_ER_READ, EIO);
        if (s.failure->message.empty()) s.failure->message = "\"" + s.path.string() + "\": " + e.what();
        return -1;
      }
    }
    ssize_t n;
    do
      n = ::read(s.fd, data, len);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      recordFileFailure(s, ZIP_ER_READ);
      return -1;
    }
    s.progress->add(static_cast<uint64_t>(n));
    return n;
  }
  case ZIP_SOURCE_CLOSE:
    // Resetting the number to -1 keeps FREE from closing the descriptor a second time.
    if (s.fd >= 0) ::close(s.fd), s.fd = -1;
    // The pool's threads end with the entry, not with the archive.
    if (s.deflate && s.deflate->Complete()) s.deflated.emplace(s.deflate->InputSize(), s.deflate->Crc());
    // Size and CRC were saved just before, since STAT may still ask for them after the close.
    s.deflate.reset();
    return 0;
  case ZIP_SOURCE_STAT: {
    auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.error);
    if (!st) return -1;
    zip_stat_init(st);
    // No size before the end on purpose: libzip then writes ZIP64 local headers for every entry.
    st->valid = ZIP_STAT_MTIME;
    st->mtime = s.mtime;
    if (s.level > 0) {
      // Declares the data as already deflated. As the entry is set to the same method in
      // Impl::write, libzip does not compress it again.
      st->valid |= ZIP_STAT_COMP_METHOD;
      st->comp_method = ZIP_CM_DEFLATE;
      if (s.deflate && s.deflate->Complete()) s.deflated.emplace(s.deflate->InputSize(), s.deflate->Crc());
      if (s.deflated) {
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_CRC;
        st->size = s.deflated->first;
        st->crc = s.deflated->second;
      }
    }
    return sizeof(zip_stat_t);
  }
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(&s.error, data, len);
  case ZIP_SOURCE_FREE:
    if (s.fd >= 0) ::close(s.fd);
    zip_error_fini(&s.error);
    delete &s;
    return 0;
  case ZIP_SOURCE_SUPPORTS:
    // The -1 ends the argument list. Seeking is not offered, so libzip reads the source front to
    // back.
    return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                          ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
  default:
    zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

// --- the archive target: libzip's byte stream into volumes

using TFilesAfter = std::vector<std::pair<fs::path, std::string>>;

// With files after the entries, libzip writes twice: the entries first, and at that commit the
// volumes are held (nothing renamed) while filesAfter says what follows; then libzip opens what it
// wrote, keeps every byte of it up to the central directory (cloning), and writes the files after
// it and a new central directory.
struct VolumeTarget {
  fs::path zipName;
  uint64_t volumeSize = 0;
  std::string comment;
  std::function<TFilesAfter()> filesAfter;
  TFilesAfter after; // what filesAfter gave; the volumes are held for them
  std::function<void(std::string &, fs::path &)> beforeCommit;
  // Null until the first write begins and again after commit or rollback. If it is still set after
  // a pass of libzip, the volumes are held for a second one.
  std::unique_ptr<TZipVolumeWriter> writer;
  uint64_t readPos = 0; // libzip reading the held volumes
  std::vector<fs::path> written;
  zip_error_t error;
  Failure *failure;
};

// Runs one step of the target and turns an exception into libzip's error return. The first message
// is kept, because later ones tend to be consequences of it.
template <class F> zip_int64_t guarded(VolumeTarget &t, F &&f) {
  try {
    return f();
  } catch (const std::exception &e) {
    if (t.failure->message.empty()) t.failure->message = e.what();
    zip_error_set(&t.error, ZIP_ER_WRITE, EIO);
    return -1;
  }
}

// Acts as the file that libzip believes it writes. One pass runs BEGIN_WRITE, WRITE and
// SEEK_WRITE, then COMMIT_WRITE; a second pass reads the held volumes back and starts with
// BEGIN_WRITE_CLONING instead.
zip_int64_t targetCallback(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto &t = *static_cast<VolumeTarget *>(state);
  // Before the first write there is nothing to read; once held, the volumes written so far.
  const uint64_t size = t.writer ? t.writer->Size() : 0;
  switch (cmd) {
  case ZIP_SOURCE_OPEN:
    t.readPos = 0;
    return 0;
  case ZIP_SOURCE_CLOSE:
    return 0;
  case ZIP_SOURCE_READ:
    return guarded(t, [&] {
      // Limits the read to what is left: at position 90 of 100 a request for 50 gives 10, and a
      // position past the end gives 0 instead of wrapping around.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(len, size - std::min(size, t.readPos)));
      if (n > 0) t.writer->ReadAt(t.readPos, data, n);
      t.readPos += n;
      return static_cast<zip_int64_t>(n);
    });
  case ZIP_SOURCE_SEEK: {
    const zip_int64_t to = zip_source_seek_compute_offset(t.readPos, size, data, len, &t.error);
    if (to < 0) return -1;
    t.readPos = static_cast<uint64_t>(to);
    return 0;
  }
  case ZIP_SOURCE_TELL:
    return static_cast<zip_int64_t>(t.readPos);
  case ZIP_SOURCE_STAT: {
    auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &t.error);
    if (!st) return -1;
    zip_stat_init(st);
    st->valid = ZIP_STAT_SIZE;
    st->size = size;
    return sizeof(zip_stat_t);
  }
  case ZIP_SOURCE_BEGIN_WRITE:
    return guarded(t, [&] {
      // Held volumes are only ever written on, never anew.
      if (t.writer) throw EZipError("The entries of " + t.zipName.string() + " would be written twice");
      t.writer = std::make_unique<TZipVolumeWriter>(t.zipName, t.volumeSize);
      t.writer->SetComment(t.comment);
      return zip_int64_t{0};
    });
  case ZIP_SOURCE_BEGIN_WRITE_CLONING:
    return guarded(t, [&] {
      if (!t.writer) throw EZipError("Nothing of " + t.zipName.string() + " to keep");
      // For this command len is the number of leading bytes to keep; what follows, the old central
      // directory included, is cut off.
      t.writer->Truncate(len);
      return zip_int64_t{0};
    });
  case ZIP_SOURCE_WRITE:
    return guarded(t, [&] {
      t.writer->Write(data, static_cast<size_t>(len));
      return static_cast<zip_int64_t>(len);
    });
  case ZIP_SOURCE_SEEK_WRITE:
    return guarded(t, [&] {
      auto *args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &t.error);
      if (!args) return zip_int64_t{-1};
      // The offset counts from the start, the write position or the end: with 1000 bytes written,
      // -22 from the end leads to 978.
      const int64_t base = args->whence == SEEK_SET   ? 0
                           : args->whence == SEEK_CUR ? static_cast<int64_t>(t.writer->Position())
                                                      : static_cast<int64_t>(t.writer->Size());
      const int64_t to = base + args->offset;
      // Checked before the cast, which would turn a negative position into a huge one.
      if (to < 0) throw EZipFormatError("Seek before the start of " + t.zipName.string());
      t.writer->Seek(static_cast<uint64_t>(to));
      return zip_int64_t{0};
    });
  case ZIP_SOURCE_TELL_WRITE:
    return static_cast<zip_int64_t>(t.writer ? t.writer->Position() : 0);
  case ZIP_SOURCE_COMMIT_WRITE:
    return guarded(t, [&] {
      if (t.filesAfter) {
        // Taken out and cleared before the call, so the second commit does not ask again but goes
        // on to the real one.
        const auto ask = std::move(t.filesAfter);
        t.filesAfter = nullptr;
        t.after = ask();
        if (!t.after.empty()) return zip_int64_t{0}; // held for the files after the entries
      }
      if (t.beforeCommit) {
        // May change the comment and the archive name through the references, so both are passed
        // to the writer again before Commit.
        t.beforeCommit(t.comment, t.zipName);
        // The ZIP format stores the comment length in 16 bits, and the callback may have
        // lengthened a comment that the constructor accepted.
        if (t.comment.size() > 0xffff) throw EZipError("Archive comment too long");
        t.writer->SetComment(t.comment);
        t.writer->SetZipName(t.zipName);
      }
      t.written = t.writer->Commit();
      t.writer.reset();
      return zip_int64_t{0};
    });
  case ZIP_SOURCE_ROLLBACK_WRITE:
    // Without a writer there is nothing to undo: none was begun, or it has already been committed.
    if (t.writer) t.writer->Rollback();
    t.writer.reset();
    return 0;
  case ZIP_SOURCE_REMOVE:
    return 0; // an archive without entries is never written; nothing to remove
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(&t.error, data, len);
  // The target lives on the stack of Close, so there is nothing to delete.
  case ZIP_SOURCE_FREE:
    return 0;
  case ZIP_SOURCE_SUPPORTS:
    return ZIP_SOURCE_SUPPORTS_WRITABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_BEGIN_WRITE_CLONING);
  default:
    zip_error_set(&t.error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

// --- libzip reading through the joined view of the volumes

struct VolumeSource {
  // Borrowed from the reader's Impl, which also holds this struct.
  TZipVolumeReader *view;
  uint64_t pos = 0;
  zip_error_t error;
};

// Read-only counterpart of targetCallback. It has to offer seeking because libzip starts at the
// central directory at the end and then jumps to single entries.
zip_int64_t viewCallback(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto &s = *static_cast<VolumeSource *>(state);
  switch (cmd) {
  case ZIP_SOURCE_OPEN:
    s.pos = 0;
    return 0;
  case ZIP_SOURCE_READ:
    try {
      const size_t n = s.view->ReadAt(s.pos, data, static_cast<size_t>(len));
      s.pos += n;
      return static_cast<zip_int64_t>(n);
    } catch (const std::exception &) {
      zip_error_set(&s.error, ZIP_ER_READ, EIO);
      return -1;
    }
  case ZIP_SOURCE_CLOSE:
    return 0;
  case ZIP_SOURCE_STAT: {
    auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.error);
    if (!st) return -1;
    zip_stat_init(st);
    st->valid = ZIP_STAT_SIZE;
    st->size = s.view->Size();
    return sizeof(zip_stat_t);
  }
  case ZIP_SOURCE_SEEK: {
    const zip_int64_t to = zip_source_seek_compute_offset(s.pos, s.view->Size(), data, len, &s.error);
    if (to < 0) return -1;
    s.pos = static_cast<uint64_t>(to);
    return 0;
  }
  case ZIP_SOURCE_TELL:
    return static_cast<zip_int64_t>(s.pos);
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(&s.error, data, len);
  case ZIP_SOURCE_FREE:
    return 0;
  case ZIP_SOURCE_SUPPORTS:
    return ZIP_SOURCE_SUPPORTS_SEEKABLE;
  default:
    zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

// Returns a copy, so the text survives the zip_discard that usually follows.
std::string archiveError(zip_t *za) {
  return zip_error_strerror(zip_get_error(za));
}

} // namespace

// --- TZipArchiveWriter

struct TZipArchiveWriter::Impl {
  fs::path zipName;
  TZipWriteOptions options;
  struct Item {
    fs::path source;
    std::string name;
    time_t mtime;
    TZipStreamInput input;
  };
  std::vector<Item> items;
  // Shared by files, streams and the files added after the entries, so a name is unique across the
  // whole archive.
  std::set<std::string> names;
  // Sum of the file sizes at the time of adding; streams do not count, as their length is unknown.
  uint64_t total = 0;
  bool closed = false;

  // A file's entry; raises as AddFile does.
  Item fileItem(const fs::path &source, const std::string &entryName) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
      throw EZipFileFailure(source.string(), ZIP_ER_OPEN, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw EZipFileFailure(source.string(), ZIP_ER_OPEN, "Not a regular file");
    // Comes after the file checks, so a file that was refused does not use up its name.
    if (entryName.empty() || !names.insert(entryName).second)
      throw EZipError("Duplicate or empty entry name \"" + entryName + "\"");
    total += static_cast<uint64_t>(st.st_size);
    return {source, entryName, st.st_mtime, {}};
  }
  // One pass of libzip over the target: the items added to what the target holds, then written.
  void write(VolumeTarget &target, const std::vector<Item> &what, Progress &progress, Failure &failure);
};

// Checks the options up front, so a bad value raises before an entry is added. A volume size of 0
// is exempt from the minimum.
TZipArchiveWriter::TZipArchiveWriter(fs::path zipName, TZipWriteOptions options) : impl_(new Impl) {
  if (options.VolumeSize != 0 && options.VolumeSize < kMinZipVolumeSize)
    throw EZipError("Volume size below " + std::to_string(kMinZipVolumeSize) + " bytes");
  if (options.Comment.size() > 0xffff) throw EZipError("Archive comment too long");
  if (options.CompressionLevel < 0 || options.CompressionLevel > 9)
    throw EZipError("Compression level " + std::to_string(options.CompressionLevel) + " out of range");
  impl_->zipName = std::move(zipName);
  impl_->options = std::move(options);
}

TZipArchiveWriter::~TZipArchiveWriter() = default;

// Records the file without reading it. Close opens it by path, so it must still exist then.
void TZipArchiveWriter::AddFile(const fs::path &source, const std::string &entryName) {
  impl_->items.push_back(impl_->fileItem(source, entryName));
}

// The entry name doubles as the source path, which serves just for error texts here. The input is
// read during Close, so whatever it refers to must live until then.
void TZipArchiveWriter::AddStream(TZipStreamInput input, const std::string &entryName, time_t mtime) {
  if (entryName.empty() || !impl_->names.insert(entryName).second)
    throw EZipError("Duplicate or empty entry name \"" + entryName + "\"");
  impl_->items.push_back({entryName, entryName, mtime, std::move(input)});
}

// Runs one pass over the collected items and a second one if the target was left held with further
// files. Returns the paths that the volume writer reported at its commit.
std::vector<fs::path> TZipArchiveWriter::Close() {
  Impl &m = *impl_;
  if (m.closed) throw EZipError("Archive already closed");
  // Set before the work starts, so a failed Close cannot be repeated; streams may be used up by
  // then.
  m.closed = true;
  if (m.items.empty()) throw EZipError("No files to pack into " + m.zipName.string());
  const zip_uint16_t cipher =
      m.options.Encryption == TZipEncryption::Traditional ? ZIP_EM_TRAD_PKWARE : ZIP_EM_AES_256;
  // Asked before writing, so a library built without the cipher fails before a volume is begun.
  if (!m.options.Password.empty() && !zip_encryption_method_supported(cipher, 1))
    throw EZipError("The ZIP library cannot encipher with the chosen method");

  Failure failure;
  Progress progress{m.total, 0, m.options.Progress, m.options.BytesProgress};
  VolumeTarget target;
  target.zipName = m.zipName;
  target.volumeSize = m.options.VolumeSize;
  target.comment = m.options.Comment;
  target.filesAfter = m.options.FilesAfter;
  target.beforeCommit = m.options.BeforeCommit;
  target.failure = &failure;
  zip_error_init(&target.error);
  // Releases the error object on each way out, exceptions included.
  struct ErrorFini {
    zip_error_t *e;
    ~ErrorFini() { zip_error_fini(e); }
  } fini{&target.error};

  m.write(target, m.items, progress, failure);
  if (!target.after.empty()) {
    // The files after the entries: not counted in the progress, which has reached its end.
    std::vector<Impl::Item> after;
    for (const auto &[source, name] : target.after)
      after.push_back(m.fileItem(source, name));
    // Without callbacks it reports nothing, so the bytes of the second pass stay out of the
    // caller's count.
    Progress none{0, 0, {}, {}};
    m.write(target, after, none, failure);
  }
  // Reports the end even when the counted bytes fell short, for example because a file shrank
  // after it was added.
  if (m.options.Progress) m.options.Progress(100.0);
  return target.written;
}

// Adding entries just registers their sources; zip_close at the end does the reading, compressing,
// enciphering and writing. Until a source is handed over, this method has to free it on failure;
// afterwards zip_discard does.
void TZipArchiveWriter::Impl::write(VolumeTarget &target, const std::vector<Item> &what, Progress &progress,
                                    Failure &failure) {
  const zip_uint16_t cipher =
      options.Encryption == TZipEncryption::Traditional ? ZIP_EM_TRAD_PKWARE : ZIP_EM_AES_256;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t *src = zip_source_function_create(targetCallback, &target, &err);
  if (!src) {
    const std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw EZipError(text);
  }
  // The first pass starts an empty archive; a later one opens what the target holds.
  zip_t *za = zip_open_from_source(src, target.writer ? 0 : ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    const std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    // A failed open leaves the source with the caller, whereas a successful one gives it to the
    // archive.
    zip_source_free(src);
    throw EZipError(text);
  }
  zip_error_fini(&err);

  // The text is a finished copy by the time zip_discard runs. Discarding also frees the sources
  // added so far, and through FREE their states.
  auto fail = [&](const std::string &text) {
    zip_discard(za);
    throw EZipError(text);
  };
  for (const Item &item : what) {
    // The values follow the field order of FileSource, so a field added there needs its place
    // here.
    auto *state = new FileSource{item.source,     item.input, false,   item.mtime,   options.CompressionLevel,
                                 options.Threads, -1,         nullptr, std::nullopt, {},
                                 &progress,       &failure};
    zip_error_init(&state->error);
    zip_source_t *fileSrc = zip_source_function(za, fileSourceCallback, state);
    if (!fileSrc) {
      zip_error_fini(&state->error);
      // No source was made, so FREE will not come and the state is still owned here.
      delete state;
      fail(archiveError(za));
    }
    const zip_int64_t index = zip_file_add(za, item.name.c_str(), fileSrc, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      // Frees the state as well, through the FREE command, so it must not be deleted here again.
      zip_source_free(fileSrc);
      fail(archiveError(za));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    const int level = options.CompressionLevel;
    // Level 0 stores the data as it is. For 1 to 9 the method equals the one that STAT declares.
    if (zip_set_file_compression(za, i, level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(level)) != 0)
      fail(archiveError(za));
    if (!options.Password.empty() && zip_file_set_encryption(za, i, cipher, options.Password.c_str()) != 0)
      fail(archiveError(za));
  }

  if (zip_close(za) != 0) {
    // A failed zip_close leaves the archive open, so its text is taken before the discard frees
    // it.
    const std::string text = archiveError(za);
    zip_discard(za);
    // Covers failures that did not reach ROLLBACK_WRITE, such as a second pass that fails while
    // the volumes are held.
    if (target.writer) target.writer->Rollback();
    // What the callbacks noted is more precise than libzip's text, which serves as the last
    // resort.
    if (failure.file) throw *failure.file;
    throw EZipError(failure.message.empty() ? text : failure.message);
  }
}

// --- TZipArchiveReader

struct TZipArchiveReader::Impl {
  std::unique_ptr<TZipVolumeReader> view;
  VolumeSource source;
  zip_t *za = nullptr;
  std::vector<TZipEntry> entries;
  ~Impl() {
    // Must happen while view and source still exist, as the archive refers to both. Members are
    // destroyed after this body, so the order holds.
    if (za) zip_discard(za);
    zip_error_fini(&source.error);
  }
};

TZipArchiveReader::TZipArchiveReader(const fs::path &zipName, const std::string &password) : impl_(new Impl) {
  Impl &m = *impl_;
  // Comes before anything that can raise, because the destructor of Impl releases this object in
  // each case.
  zip_error_init(&m.source.error);
  try {
    m.view = std::make_unique<TZipVolumeReader>(zipName);
  } catch (const EZipFormatError &e) {
    // Turns the format error into an EZipError, so that callers such as IsZipArchive can catch one
    // type.
    throw EZipError(e.what());
  }
  m.source.view = m.view.get();
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t *src = zip_source_function_create(viewCallback, &m.source, &err);
  if (src) m.za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!m.za) {
    const std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    if (src) zip_source_free(src);
    throw EZipError("\"" + zipName.string() + "\": " + text);
  }
  zip_error_fini(&err);
  // Applies to entries opened later; listing them does not need it.
  if (!password.empty()) zip_set_default_password(m.za, password.c_str());
  const zip_int64_t n = zip_get_num_entries(m.za, 0);
  // Entries are stored in libzip's order without gaps, which lets OpenEntry use one index for
  // both.
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(m.za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0)
      throw EZipError("\"" + zipName.string() + "\": " + archiveError(m.za));
    TZipEntry e;
    e.Name = st.name ? st.name : "";
    e.Size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // A directory is recognised by the closing separator, "docs/" or "docs\", as the name is the
    // only sign used here.
    e.IsDirectory = !e.Name.empty() && (e.Name.back() == '/' || e.Name.back() == '\\');
    e.Encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    m.entries.push_back(std::move(e));
  }
}

TZipArchiveReader::~TZipArchiveReader() = default;

const std::vector<TZipEntry> &TZipArchiveReader::Entries() const {
  return impl_->entries;
}
const std::string &TZipArchiveReader::Comment() const {
  return impl_->view->Comment();
}
const std::vector<fs::path> &TZipArchiveReader::Volumes() const {
  return impl_->view->Volumes();
}
bool TZipArchiveReader::IsSplit() const {
  return impl_->view->IsSplit();
}

TZipEntryStream::~TZipEntryStream() {
  zip_fclose(static_cast<zip_file_t *>(file_));
}

// Returns 0 at the end of the entry. libzip compares the CRC when it gets there, so damaged
// contents may show as an error only in the last call, after earlier bytes were handed out.
size_t TZipEntryStream::Read(char *AData, size_t ASize) {
  auto *zf = static_cast<zip_file_t *>(file_);
  const zip_int64_t n = zip_fread(zf, AData, ASize);
  if (n < 0) {
    zip_error_t *e = zip_file_get_error(zf);
    throw EZipFileFailure(name_, zip_error_code_zip(e), zip_error_strerror(e));
  }
  position_ += static_cast<uint64_t>(n);
  return static_cast<size_t>(n);
}

std::unique_ptr<TZipEntryStream> TZipArchiveReader::OpenEntry(size_t index) {
  Impl &m = *impl_;
  if (index >= m.entries.size()) throw EZipError("Entry index out of range");
  const std::string &name = m.entries[index].Name;
  zip_file_t *zf = zip_fopen_index(m.za, index, 0);
  if (!zf) {
    const zip_error_t *e = zip_get_error(m.za);
    throw EZipFileFailure(name, zip_error_code_zip(e), zip_error_strerror(const_cast<zip_error_t *>(e)));
  }
  return std::unique_ptr<TZipEntryStream>(new TZipEntryStream(zf, name));
}

// Writes to a hidden temporary file beside the target and renames it when complete. The target
// name thus never shows a partial file, and an existing file stays until the rename replaces it.
void TZipArchiveReader::Extract(size_t index, const fs::path &target,
                                const std::function<void(uint64_t)> &onBytes) {
  const std::unique_ptr<TZipEntryStream> entry = OpenEntry(index);
  const std::string &name = impl_->entries[index].Name;

  std::string guid = NewGuidText();
  // Lies in the target's folder because rename cannot cross file systems. The first and last
  // characters of the GUID text are cut off; "db.bak" becomes ".db.bak.<guid>.part".
  const fs::path temp = target.parent_path() /
                        ("." + target.filename().string() + "." + guid.substr(1, guid.size() - 2) + ".part");
  int fd = -1;
  try {
    fd = CreateServerDataFile(temp); // an extracted backup: for the database server's group
  } catch (const EServerFileError &e) {
    throw EZipFileFailure(target.string(), ZIP_ER_OPEN, e.what());
  }
  // Always raises, so the code after a call to it does not run. The error text is passed in
  // finished, before close and unlink can change errno.
  auto abandon = [&](int code, const std::string &text) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw EZipFileFailure(name, code, text);
  };
  std::vector<char> buf(1 << 20);
  for (;;) {
    size_t n = 0;
    try {
      n = entry->Read(buf.data(), buf.size());
    } catch (const EZipFileFailure &e) {
      abandon(e.ErrorCode(), e.ErrorMessage());
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so it continues at off until the block is out.
    for (size_t off = 0; off < n;) {
      const ssize_t w = ::write(fd, buf.data() + off, n - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) abandon(ZIP_ER_WRITE, std::strerror(errno));
      off += static_cast<size_t>(w);
    }
    if (onBytes) onBytes(entry->Position());
  }
  // Forces the data to disk before the rename; otherwise a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) abandon(ZIP_ER_WRITE, std::strerror(errno));
  // Does not go through abandon, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    throw EZipFileFailure(name, ZIP_ER_WRITE, std::strerror(errno));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved before unlink, which may overwrite errno.
    const std::string text = std::strerror(errno);
    ::unlink(temp.c_str());
    throw EZipFileFailure(target.string(), ZIP_ER_WRITE, text);
  }
}

// Opens the archive and lists its entries as a trial. No password is needed, since entry names are
// readable without one.
bool IsZipArchive(const fs::path &zipName) {
  try {
    TZipArchiveReader reader(zipName);
    return true;
  } catch (const EZipError &) {
    return false;
  }
}

// Gives the last part of an entry name and treats both slashes as separators: "a/b\c.txt" gives
// "c.txt", and "docs/" gives an empty text. Each part is checked on the way, so "a/../b" is
// refused although its last part is harmless.
std::string ZipEntryBareName(const std::string &entryName) {
  const auto refuse = [&] { throw EZipError("Entry name \"" + entryName + "\" leaves the target folder"); };
  // C file functions stop at a zero byte, so the name used on disk would differ from the one
  // checked.
  if (entryName.find('\0') != std::string::npos) refuse();
  if (!entryName.empty() && (entryName[0] == '/' || entryName[0] == '\\')) refuse();
  // Catches drive letters such as "C:x", which have no leading slash.
  if (entryName.size() >= 2 && entryName[1] == ':' && std::isalpha(static_cast<unsigned char>(entryName[0])))
    refuse();
  size_t start = 0;
  std::string last;
  for (;;) {
    const size_t sep = entryName.find_first_of("/\\", start);
    last = entryName.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (last == "..") refuse();
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  if (last == ".") return {};
  return last;
}

std::string ZipEngineName() {
  return "libzip";
}
std::string ZipEngineVersion() {
  // The version of the library loaded at run time, which may differ from the headers used to
  // build.
  return zip_libzip_version();
}

} // namespace vesk::platform
