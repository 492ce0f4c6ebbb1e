/*
 * Compresses a stream in place through zlib and implements the file streams that delete their
 * file. CompressStreamInPlace reads blocks, Deflater packs them into a memory buffer, and the
 * buffer then replaces the content; until that point the source is only read.
 */
#include "base/streamzipUnit.h"

#include "base/qv_StringHelpers_Unit.h"
#include "base/xProcs.h"

#include <zlib.h>

#include <vector>

namespace vesk::base {

namespace fs = std::filesystem;
using platform::FileMode;
using platform::TMemoryStream;
using platform::TStream;

TFileStreamDelete::~TFileStreamDelete() {
  // Copied first, so the deletion does not depend on what Close leaves in file_.
  const fs::path file = file_;
  // An exception leaving a destructor would end the process.
  try {
    Close();
  } catch (...) {
  }
  std::error_code ignored;
  fs::remove(file, ignored);
}

std::string TFileStreamTemp::NormalizedExtension(const std::string &extension) {
  // Trimmed first: " txt " gives ".txt", and blanks alone count as empty.
  std::string ext = TrimText(extension);
  if (ext.empty() || ext == ".") return ".vesktmp";
  if (ext.front() != '.') ext.insert(0, 1, '.');
  return ext;
}

// Mode 0600 lets only the owner read and write the file.
TFileStreamTemp::TFileStreamTemp(const std::string &extension)
    : TFileStreamDelete(NewTempFileName(NormalizedExtension(extension), false, false), FileMode::Create,
                        0600) {}

void TZipProgressHandler::Progress() {
  if (!FOnProgress) return;
  const int64_t size = FSource.GetSize();
  // Avoids a division by zero for an empty source.
  if (size <= 0) return;
  FOnProgress(static_cast<double>(FSource.GetPosition()) / static_cast<double>(size));
}

namespace {

constexpr size_t kCopyBuffer = 1048576;

class Deflater {
public:
  explicit Deflater(TStream &target) : target_(target), out_(kCopyBuffer) {
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EZCompressionError("zlib: deflateInit2 failed");
  }
  // Also frees zlib's state when a read or write throws.
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;

  void Write(const uint8_t *data, size_t size) { run(data, size, Z_NO_FLUSH); }
  void Finish() { run(nullptr, 0, Z_FINISH); }

private:
  void run(const uint8_t *data, size_t size, int flush) {
    z_.next_in = const_cast<Bytef *>(data);
    z_.avail_in = static_cast<uInt>(size);
    int result = Z_OK;
    do {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      result = deflate(&z_, flush);
      if (result == Z_STREAM_ERROR) throw EZCompressionError("zlib: deflate failed");
      target_.WriteBuffer(out_.data(), out_.size() - z_.avail_out);
    } while (z_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }

  TStream &target_;
  z_stream z_{};
  std::vector<uint8_t> out_;
};

} // namespace

void CompressStreamInPlace(TStream &stream, const TZipProgressCallback &progress) {
  stream.SetPosition(0);
  TMemoryStream buffer;
  {
    Deflater deflater(buffer);
    TZipProgressHandler handler(progress, stream);
    std::vector<uint8_t> block(kCopyBuffer);
    while (true) {
      const size_t got = stream.Read(block.data(), block.size());
      if (got == 0) break;
      deflater.Write(block.data(), got);
      handler.Progress();
    }
    if (progress) progress(0.0);
    deflater.Finish();
  }
  // Cuts off the old tail when the result is shorter.
  stream.SetSize(buffer.GetSize());
  stream.SetPosition(0);
  buffer.SetPosition(0);
  stream.CopyFrom(buffer, buffer.GetSize());
}

} // namespace vesk::base
