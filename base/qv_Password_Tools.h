#pragma once
// String and file encryption with a symmetric key derived from a key text.
//
// Format (fixed: other sides store and exchange these bytes):
// - key: SHA-1 or SHA-256 of the key text's Windows-1252 bytes; the Rijndael key length follows the
//   digest (SHA-1: AES-192 with the 20 digest bytes and 4 zero bytes; SHA-256: AES-256);
// - IV: the AES encryption of 16 zero bytes under that key; every call starts afresh from it;
// - strings: Windows-1252 bytes, AES CFB-8, standard Base64 on one line;
// - streams and files: AES CBC without padding in chunks of 8192 bytes; a final piece shorter than a
//   block is XORed with the encryption of the last cipher block (or of the IV). The output is as long
//   as the input; there is no header or check value.
//
// Encoders are immutable and keep no state between calls: one encoder may serve several threads.
// Encode / Decode never raise on account of the text. Stream errors (platform::EStreamError) pass to
// the caller. EncodeFile / DecodeFile replace a file in place and never lose the source: on any
// failure the file is back under its own name with its old content.

#include "platform/Stream.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk::base {

// Progress of a stream transformation; may be empty.
using TStreamEncoderProgressProc = std::function<void(int64_t aMax, int64_t aPosition)>;

class IPasswordEncoder {
public:
  virtual ~IPasswordEncoder() = default;
  virtual std::string Encode(const std::string &ASource) const = 0;
  virtual std::string Decode(const std::string &ASource) const = 0;
};

class IStreamEncoder {
public:
  virtual ~IStreamEncoder() = default;
  // Transform aSize bytes (the input's whole size when aSize <= 0) from the input's position into
  // the output at its position; return the number of bytes read.
  virtual int64_t EncodeStream(platform::TStream &AStreamIn, platform::TStream &AStreamOut, int64_t aSize,
                               const TStreamEncoderProgressProc &aProgressCallback) const = 0;
  virtual int64_t DecodeStream(platform::TStream &AStreamIn, platform::TStream &AStreamOut, int64_t aSize,
                               const TStreamEncoderProgressProc &aProgressCallback) const = 0;
  virtual void EncodeFile(const std::filesystem::path &aFileName,
                          const TStreamEncoderProgressProc &aProgressCallback) const = 0;
  virtual void DecodeFile(const std::filesystem::path &aFileName,
                          const TStreamEncoderProgressProc &aProgressCallback) const = 0;
};

enum class THashClass { SHA1, SHA256 };
enum class TCipherClass { Rijndael };

class IHashClassProducer {
public:
  virtual ~IHashClassProducer() = default;
  virtual THashClass GetHashClass() const = 0;
};

class TCustomHashClassProducer : public IHashClassProducer {};

class TSHA1HashClassProducer : public TCustomHashClassProducer {
public:
  THashClass GetHashClass() const override { return THashClass::SHA1; }
};

class TSHA256HashClassProducer : public TCustomHashClassProducer {
public:
  THashClass GetHashClass() const override { return THashClass::SHA256; }
};

// The stream form of EncodeStream / DecodeStream for bytes that come in pieces of any size (an
// archive entry read as it is inflated): Update hands back the transformed bytes of every whole
// block so far, Finish the short final piece. All pieces together give the same bytes as the
// file form applied to their concatenation. One thread at a time; the key is wiped on destruction.
class TCipherStreamTransform {
public:
  virtual ~TCipherStreamTransform() = default;
  // Appends the bytes that are final to AOut (a multiple of the block size; up to 15 bytes wait).
  virtual void Update(const char *AData, size_t ASize, std::string &AOut) = 0;
  // Appends what is left; the transform takes no more pieces afterwards.
  virtual void Finish(std::string &AOut) = 0;
};

class TCustomCipherEncoder : public IStreamEncoder, public IPasswordEncoder {
public:
  // A null producer means SHA-1.
  TCustomCipherEncoder(std::string AKey, std::shared_ptr<IHashClassProducer> AHashClassProducer);
  ~TCustomCipherEncoder() override;

  virtual TCipherClass GetCipherClass() const = 0;

  std::string Encode(const std::string &ASource) const override;
  std::string Decode(const std::string &ASource) const override;
  int64_t EncodeStream(platform::TStream &AStreamIn, platform::TStream &AStreamOut, int64_t aSize,
                       const TStreamEncoderProgressProc &aProgressCallback) const override;
  int64_t DecodeStream(platform::TStream &AStreamIn, platform::TStream &AStreamOut, int64_t aSize,
                       const TStreamEncoderProgressProc &aProgressCallback) const override;
  void EncodeFile(const std::filesystem::path &aFileName,
                  const TStreamEncoderProgressProc &aProgressCallback) const override;
  void DecodeFile(const std::filesystem::path &aFileName,
                  const TStreamEncoderProgressProc &aProgressCallback) const override;
  // The stream form of EncodeStream (AEncrypt) or DecodeStream.
  std::unique_ptr<TCipherStreamTransform> NewStreamTransform(bool AEncrypt) const;

  // Forwards progress to the caller's callback when one is set.
  class TCustomCipherEncoder_ProgressLink {
  public:
    explicit TCustomCipherEncoder_ProgressLink(TStreamEncoderProgressProc proc) : FProc(std::move(proc)) {}
    void ReceiveProgress(int64_t aMax, int64_t aPosition) const {
      if (FProc) FProc(aMax, aPosition);
    }

  private:
    TStreamEncoderProgressProc FProc;
  };

private:
  int64_t transformStream(platform::TStream &in, platform::TStream &out, int64_t size, bool encrypt,
                          const TStreamEncoderProgressProc &progress) const;
  void transformFile(const std::filesystem::path &file, bool encrypt,
                     const TStreamEncoderProgressProc &progress) const;

  std::string fKey;
  std::shared_ptr<IHashClassProducer> fHashClassProducer;
};

class TRijndaelEncoder : public TCustomCipherEncoder {
public:
  using TCustomCipherEncoder::TCustomCipherEncoder;
  explicit TRijndaelEncoder(std::string AKey) : TCustomCipherEncoder(std::move(AKey), nullptr) {}
  TCipherClass GetCipherClass() const override { return TCipherClass::Rijndael; }
};

// String helpers over an optional encoder: a null encoder passes the text through. The optional
// overloads stand for a variant value: an empty optional (Null) counts as the empty text.
class TPasswordTools {
public:
  static std::string EncodeString(const std::string &AString,
                                  const std::shared_ptr<IPasswordEncoder> &AEncoder);
  static std::string DecodeString(const std::string &AString,
                                  const std::shared_ptr<IPasswordEncoder> &AEncoder);
  static std::string EncodeString(const std::optional<std::string> &AString,
                                  const std::shared_ptr<IPasswordEncoder> &AEncoder);
  static std::string DecodeString(const std::optional<std::string> &AString,
                                  const std::shared_ptr<IPasswordEncoder> &AEncoder);
  static std::string EncodePassword(const std::string &AString,
                                    const std::shared_ptr<IPasswordEncoder> &AEncoder) {
    return EncodeString(AString, AEncoder);
  }
  static std::string DecodePassword(const std::string &AString,
                                    const std::shared_ptr<IPasswordEncoder> &AEncoder) {
    return DecodeString(AString, AEncoder);
  }
  static std::string EncodePassword(const std::optional<std::string> &AString,
                                    const std::shared_ptr<IPasswordEncoder> &AEncoder) {
    return EncodeString(AString, AEncoder);
  }
  static std::string DecodePassword(const std::optional<std::string> &AString,
                                    const std::shared_ptr<IPasswordEncoder> &AEncoder) {
    return DecodeString(AString, AEncoder);
  }
};

} // namespace vesk::base
