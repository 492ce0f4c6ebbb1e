#pragma once
// File streams that delete their file when freed, and zlib compression of a stream in place.
//
// TFileStreamDelete / TFileStreamTemp own their descriptor and their file: the destructor closes
// and deletes it (errors of the deletion are not reported). TFileStreamTemp makes a new file in the
// process's temporary folder (see xProcs.h). Raises what the file streams and NewTempFileName raise.
//
// CompressStreamInPlace replaces a stream's content by its zlib compression (level -1, window bits
// 15: zlib header, deflate data, Adler-32). The whole result is held in memory before it is written
// back; zlib, read and write errors raise (EZCompressionError or the stream's error) and may leave
// the stream partly overwritten. Requires: a stream that reads, writes, seeks and sets its size.

#include "platform/Stream.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace vesk::base {

class EZCompressionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TFileStreamDelete : public platform::TFileStream {
public:
  using platform::TFileStream::TFileStream;
  ~TFileStreamDelete() override;
};

class TFileStreamTemp : public TFileStreamDelete {
public:
  // An empty extension or a lone "." becomes ".vesktmp"; a missing leading "." is added.
  explicit TFileStreamTemp(const std::string &extension);

  static std::string NormalizedExtension(const std::string &extension);
};

// The fraction done (0 to 1); may be empty.
using TZipProgressCallback = std::function<void(double)>;

// Reports the source's position as a fraction of its size while it is compressed.
class TZipProgressHandler {
public:
  TZipProgressHandler(TZipProgressCallback callback, platform::TStream &source)
      : FOnProgress(std::move(callback)), FSource(source) {}
  void Progress();

private:
  TZipProgressCallback FOnProgress;
  platform::TStream &FSource;
};

void CompressStreamInPlace(platform::TStream &stream, const TZipProgressCallback &progress);

} // namespace vesk::base
