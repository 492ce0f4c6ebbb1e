/*
 * Derives an AES key and IV from a key text and uses them to encrypt and decrypt strings, streams
 * and files. Strings pass through CFB-8 and Base64; the stream calls meet in transformStream, and
 * the file calls reach it through transformFile, which swaps file names around it.
 * RijndaelStreamTransform applies the same stream algorithm to pieces pushed in by a caller, so a
 * change to the chaining or to the short final piece must be made in both places. Each operation
 * builds its own Rijndael, so no chaining state passes from one call to the next.
 */
#include "base/qv_Password_Tools.h"

#include "base/qv_Stream_Helper.h"
#include "platform/Guid.h"
#include "platform/RenameNoReplace.h"
#include "platform/TextEncoding.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace vesk::base {

namespace fs = std::filesystem;
using platform::FileMode;
using platform::TBufferedFileStream;
using platform::TStream;

namespace {

constexpr size_t kBlock = 16;
// Must stay a multiple of kBlock (8192 is 512 blocks): a full chunk then leaves no short piece,
// which may occur only at the end of the data.
constexpr int64_t kChunk = 8192;
constexpr size_t kFileBuffer = 32768;

// Does not return, so code after a failed check can rely on the cipher call having succeeded.
[[noreturn]] void cryptoFailure(const char *what) {
  throw std::runtime_error(std::string("cipher failure: ") + what);
}

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// One cipher per operation: key and IV from the key text, wiped when the operation ends.
class Rijndael {
public:
  // The order matters: the digest fills key_ and keyLength_, these select the ECB context, and
  // that context then produces the IV.
  Rijndael(const std::string &keyText, THashClass hash) {
    const std::string bytes = platform::Utf8ToCp1252(keyText);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    const EVP_MD *md = hash == THashClass::SHA256 ? EVP_sha256() : EVP_sha1();
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digestLength, md, nullptr) != 1)
      cryptoFailure("digest");
    // Caps the copy at the size of key_. The two digests in use give 20 and 32 bytes, so neither
    // is cut.
    const size_t material = std::min<size_t>(digestLength, 32);
    const size_t bits = material * 8;
    // Rounds the digest up to an AES key size: SHA-1 gives 20 * 8 = 160 bits and so 24 bytes,
    // SHA-256 gives 256 bits and so 32 bytes.
    keyLength_ = bits <= 135 ? 16 : bits <= 199 ? 24 : 32;
    // For SHA-1 this fills 20 of the 24 bytes used; the other four are zero only because key_ is
    // zero-initialised.
    std::memcpy(key_.data(), digest.data(), material);
    OPENSSL_cleanse(digest.data(), digest.size());
    ecb_ = newContext(keyLength_ == 16   ? EVP_aes_128_ecb()
                      : keyLength_ == 24 ? EVP_aes_192_ecb()
                                         : EVP_aes_256_ecb(),
                      nullptr, true);
    const std::array<unsigned char, kBlock> zero{};
    // Needs ecb_ from the step above. As the IV follows from the key alone, decryption needs
    // nothing besides the key text.
    EncryptBlock(zero.data(), iv_.data());
  }
  ~Rijndael() {
    OPENSSL_cleanse(key_.data(), key_.size());
    OPENSSL_cleanse(iv_.data(), iv_.size());
  }
  Rijndael(const Rijndael &) = delete;
  Rijndael &operator=(const Rijndael &) = delete;

  // ECB keeps no chaining value, so this one context can encrypt unrelated blocks in any order,
  // first for the IV and later for the pad of a short final piece.
  void EncryptBlock(const unsigned char *in, unsigned char *out) const {
    int length = 0;
    if (EVP_EncryptUpdate(ecb_.get(), out, &length, in, kBlock) != 1 || length != static_cast<int>(kBlock))
      cryptoFailure("block");
  }

  // CFB-8 works byte by byte, so the output is as long as the input and strings need no padding.
  Ctx Cfb8(bool encrypt) const {
    return newContext(keyLength_ == 16   ? EVP_aes_128_cfb8()
                      : keyLength_ == 24 ? EVP_aes_192_cfb8()
                                         : EVP_aes_256_cfb8(),
                      iv_.data(), encrypt);
  }
  Ctx Cbc(bool encrypt) const {
    return newContext(keyLength_ == 16   ? EVP_aes_128_cbc()
                      : keyLength_ == 24 ? EVP_aes_192_cbc()
                                         : EVP_aes_256_cbc(),
                      iv_.data(), encrypt);
  }
  const std::array<unsigned char, kBlock> &Iv() const { return iv_; }

private:
  // Returns a fresh context that the caller owns; its chaining begins at the IV passed in, and a
  // null IV serves for ECB.
  Ctx newContext(const EVP_CIPHER *cipher, const unsigned char *iv, bool encrypt) const {
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key_.data(), iv, encrypt ? 1 : 0) != 1)
      cryptoFailure("init");
    // With padding on, a decrypting update would hold back the last whole block until a final
    // call. No such call is made here, and the length checks after each update would fail.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
  }

  std::array<unsigned char, 32> key_{};
  size_t keyLength_ = 32;
  std::array<unsigned char, kBlock> iv_{};
  Ctx ecb_;
};

// Runs the whole text through the context in one call. The output must have the input's length,
// which holds for the CFB-8 contexts that Encode and Decode pass in.
std::string update(EVP_CIPHER_CTX *ctx, const std::string &in) {
  std::string out(in.size(), '\0');
  int length = 0;
  if (!in.empty() && (EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
                                       reinterpret_cast<const unsigned char *>(in.data()),
                                       static_cast<int>(in.size())) != 1 ||
                      length != static_cast<int>(in.size())))
    cryptoFailure("update");
  return out;
}

// Gives the six-bit value of a character, or -1 for the padding sign, which base64Decode uses to
// end a group early.
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return -1;
  return 0; // not of the alphabet: decoding never fails
}

// Groups of four characters; a trailing group of fewer is ignored.
std::string base64Decode(const std::string &text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = base64Value(static_cast<unsigned char>(text[i + k]));
    // A padding sign in the first two places counts as zero, so each full group yields at least
    // one byte.
    const auto at = [&](int k) { return static_cast<unsigned>(v[k] < 0 ? 0 : v[k]); };
    // Example: TWE= has the values 19, 22, 4 and -1. The first byte is 19 * 4 + 1 = 77 (M), the
    // second 6 * 16 + 1 = 97 (a), and the padding sign stops the third.
    out.push_back(static_cast<char>((at(0) << 2) | (at(1) >> 4)));
    // Padding ends only this group; decoding goes on with the next four characters.
    if (v[2] < 0) continue;
    out.push_back(static_cast<char>(((at(1) & 0x0F) << 4) | (at(2) >> 2)));
    if (v[3] < 0) continue;
    out.push_back(static_cast<char>(((at(2) & 0x03) << 6) | at(3)));
  }
  return out;
}

// Reads until count bytes are in or the stream ends.
size_t readUpTo(TStream &in, unsigned char *buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const size_t n = in.Read(buffer + done, count - done);
    // Only a read of zero bytes counts as the end; a shorter read than asked for just leads to
    // another one.
    if (n == 0) break;
    done += n;
  }
  return done;
}

// CBC over the whole blocks as they come; the short final piece XORed with the encryption of the
// last cipher block (or of the IV), as transformStream does.
class RijndaelStreamTransform final : public TCipherStreamTransform {
public:
  RijndaelStreamTransform(const std::string &keyText, THashClass hash, bool encrypt)
      : cipher_(keyText, hash), cbc_(cipher_.Cbc(encrypt)), encrypt_(encrypt),
        lastCipherBlock_(cipher_.Iv()) {}
  ~RijndaelStreamTransform() override {
    OPENSSL_cleanse(pending_.data(), pending_.size());
    OPENSSL_cleanse(lastCipherBlock_.data(), lastCipherBlock_.size());
  }

  // Example: with 10 bytes waiting and 30 coming in, 6 complete the first block, 16 go through
  // directly and 8 wait for the next call.
  void Update(const char *data, size_t size, std::string &out) override {
    if (finished_) throw std::logic_error("cipher stream already finished");
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    // Complete the waiting block first, then whole blocks straight from the input.
    if (pendingSize_ > 0) {
      const size_t take = std::min(size, kBlock - pendingSize_);
      std::memcpy(pending_.data() + pendingSize_, in, take);
      pendingSize_ += take;
      in += take;
      size -= take;
      // The input is used up and the block is still incomplete; going on would encrypt bytes that
      // have not arrived yet.
      if (pendingSize_ < kBlock) return;
      blocks(pending_.data(), kBlock, out);
      pendingSize_ = 0;
    }
    const size_t whole = size / kBlock * kBlock;
    if (whole > 0) blocks(in, whole, out);
    // Keeps the invariant that fewer than 16 bytes wait between calls, which the room computed for
    // the next piece and the pad in Finish depend on.
    pendingSize_ = size - whole;
    std::memcpy(pending_.data(), in + whole, pendingSize_);
  }

  void Finish(std::string &out) override {
    // A repeated call adds nothing, whereas Update after Finish throws.
    if (finished_) return;
    finished_ = true;
    // Input that is a multiple of 16 bytes long ends here without any extra output.
    if (pendingSize_ == 0) return;
    std::array<unsigned char, kBlock> pad{};
    cipher_.EncryptBlock(lastCipherBlock_.data(), pad.data());
    for (size_t i = 0; i < pendingSize_; ++i)
      out.push_back(static_cast<char>(pending_[i] ^ pad[i]));
    OPENSSL_cleanse(pad.data(), pad.size());
    pendingSize_ = 0;
  }

private:
  // Expects a non-zero multiple of 16 bytes, because it copies the last block from the end of the
  // range.
  void blocks(const unsigned char *in, size_t size, std::string &out) {
    const size_t at = out.size();
    out.resize(at + size);
    // Taken after the resize, which may move the string's storage.
    auto *target = reinterpret_cast<unsigned char *>(out.data() + at);
    int length = 0;
    if (EVP_CipherUpdate(cbc_.get(), target, &length, in, static_cast<int>(size)) != 1 ||
        length != static_cast<int>(size))
      cryptoFailure("update");
    // The chaining value is cipher text in both directions: the output when encrypting, the input
    // when decrypting.
    std::memcpy(lastCipherBlock_.data(), (encrypt_ ? target : in) + size - kBlock, kBlock);
  }

  // Must be declared before cbc_ and lastCipherBlock_, since members are initialised in
  // declaration order and both are built from it.
  Rijndael cipher_;
  Ctx cbc_;
  bool encrypt_;
  std::array<unsigned char, kBlock> lastCipherBlock_;
  std::array<unsigned char, kBlock> pending_{};
  size_t pendingSize_ = 0;
  bool finished_ = false;
};

} // namespace

// The transform derives and holds its own key, so it does not depend on the encoder staying alive.
std::unique_ptr<TCipherStreamTransform> TCustomCipherEncoder::NewStreamTransform(bool AEncrypt) const {
  return std::make_unique<RijndaelStreamTransform>(fKey, fHashClassProducer->GetHashClass(), AEncrypt);
}

TCustomCipherEncoder::TCustomCipherEncoder(std::string AKey,
                                           std::shared_ptr<IHashClassProducer> AHashClassProducer)
    : fKey(std::move(AKey)),
      fHashClassProducer(AHashClassProducer ? std::move(AHashClassProducer)
                                            : std::make_shared<TSHA1HashClassProducer>()) {}

// Wipes the key text; the keys derived from it are wiped by each Rijndael.
TCustomCipherEncoder::~TCustomCipherEncoder() {
  OPENSSL_cleanse(fKey.data(), fKey.size());
}

// Converts to Windows-1252 before the cipher and to Base64 after it; Decode undoes these steps in
// reverse order.
std::string TCustomCipherEncoder::Encode(const std::string &ASource) const {
  if (ASource.empty()) return {};
  Rijndael cipher(fKey, fHashClassProducer->GetHashClass());
  const Ctx ctx = cipher.Cfb8(true);
  return Base64Encode(update(ctx.get(), platform::Utf8ToCp1252(ASource)));
}

std::string TCustomCipherEncoder::Decode(const std::string &ASource) const {
  const std::string bytes = base64Decode(platform::Utf8ToCp1252(ASource));
  // Reached with no bytes for empty text and for text shorter than one group of four characters.
  if (bytes.empty()) return {};
  Rijndael cipher(fKey, fHashClassProducer->GetHashClass());
  const Ctx ctx = cipher.Cfb8(false);
  // A wrong key is not detected: the bytes still decrypt, to different text.
  return platform::Cp1252ToUtf8(update(ctx.get(), bytes));
}

int64_t TCustomCipherEncoder::EncodeStream(TStream &AStreamIn, TStream &AStreamOut, int64_t aSize,
                                           const TStreamEncoderProgressProc &aProgressCallback) const {
  return transformStream(AStreamIn, AStreamOut, aSize, true, aProgressCallback);
}

int64_t TCustomCipherEncoder::DecodeStream(TStream &AStreamIn, TStream &AStreamOut, int64_t aSize,
                                           const TStreamEncoderProgressProc &aProgressCallback) const {
  return transformStream(AStreamIn, AStreamOut, aSize, false, aProgressCallback);
}

int64_t TCustomCipherEncoder::transformStream(TStream &in, TStream &out, int64_t size, bool encrypt,
                                              const TStreamEncoderProgressProc &progress) const {
  const int64_t streamSize = in.GetSize();
  const int64_t count = size > 0 ? size : streamSize;
  if (count <= 0) return 0;
  const TCustomCipherEncoder_ProgressLink link(progress);
  Rijndael cipher(fKey, fHashClassProducer->GetHashClass());
  const Ctx cbc = cipher.Cbc(encrypt);
  std::array<unsigned char, kBlock> lastCipherBlock = cipher.Iv();
  std::vector<unsigned char> input(kChunk), output(kChunk);
  // Example: 20005 bytes make 2 full chunks and a rest of 3621, of which 3616 are whole blocks and
  // 5 form the short final piece.
  const int64_t fullChunks = count / kChunk, rest = count % kChunk;
  int64_t total = 0;
  for (int64_t chunk = 0; chunk < fullChunks + (rest != 0 ? 1 : 0); ++chunk) {
    const bool isFull = chunk < fullChunks;
    // Filling the chunk completely matters: a short read taken as it came could put a short piece
    // in the middle of the data. If the stream ends early, the remaining rounds read nothing and
    // the total counts only what was read.
    const size_t got = readUpTo(in, input.data(), static_cast<size_t>(isFull ? kChunk : rest));
    const size_t blocks = got / kBlock * kBlock;
    int length = 0;
    if (blocks > 0) {
      if (EVP_CipherUpdate(cbc.get(), output.data(), &length, input.data(), static_cast<int>(blocks)) != 1 ||
          length != static_cast<int>(blocks))
        cryptoFailure("update");
      const unsigned char *cipherText = encrypt ? output.data() : input.data();
      std::memcpy(lastCipherBlock.data(), cipherText + blocks - kBlock, kBlock);
    }
    if (got > blocks) {
      // The short final piece: XOR with the encryption of the chaining value, the same both ways.
      std::array<unsigned char, kBlock> pad{};
      cipher.EncryptBlock(lastCipherBlock.data(), pad.data());
      for (size_t i = blocks; i < got; ++i)
        output[i] = input[i] ^ pad[i - blocks];
      OPENSSL_cleanse(pad.data(), pad.size());
    }
    out.WriteBuffer(output.data(), got);
    total += static_cast<int64_t>(got);
    // For a whole stream of 20005 bytes the reported positions are 8192, 16384 and 20005.
    if (isFull)
      link.ReceiveProgress(streamSize, (chunk + 1) * kChunk);
    else
      link.ReceiveProgress(streamSize, streamSize);
  }
  OPENSSL_cleanse(input.data(), input.size());
  OPENSSL_cleanse(output.data(), output.size());
  return total;
}

void TCustomCipherEncoder::EncodeFile(const fs::path &aFileName,
                                      const TStreamEncoderProgressProc &aProgressCallback) const {
  transformFile(aFileName, true, aProgressCallback);
}

void TCustomCipherEncoder::DecodeFile(const fs::path &aFileName,
                                      const TStreamEncoderProgressProc &aProgressCallback) const {
  transformFile(aFileName, false, aProgressCallback);
}

// Moves the source to a temporary name, writes the result as a new file under the original name,
// then deletes the source. Until that delete, a failure is undone by removing the new file and
// renaming the source back.
void TCustomCipherEncoder::transformFile(const fs::path &file, bool encrypt,
                                         const TStreamEncoderProgressProc &progress) const {
  // Only a regular file is transformed: renaming a link would leave the file it names in the clear.
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0)
    throw platform::EFOpenError("Cannot open file \"" + file.string() + "\". " + std::strerror(errno));
  if (!S_ISREG(info.st_mode))
    throw platform::EFOpenError("Cannot open file \"" + file.string() + "\". Not a regular file");
  fs::path temp = file;
  // Only the extension changes, so the temporary file stays in the same directory and the move is
  // a plain rename.
  temp.replace_extension(platform::NewGuidText());
  // Stands outside the try block because a failed rename has changed nothing that would need
  // undoing.
  if (const int error = platform::RenameNoReplace(file, temp); error != 0)
    throw platform::EFOpenError("Cannot open file \"" + file.string() + "\". " + std::strerror(error));
  try {
    TBufferedFileStream in(temp, FileMode::OpenRead, kFileBuffer);
    struct stat opened {};
    // Device and inode must match the earlier lstat, which proves that the opened file is the one
    // whose type was checked and whose mode is copied.
    if (::fstat(in.Handle(), &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
      throw platform::EFOpenError("Cannot open file \"" + file.string() + "\". The file was replaced");
    // Set only once the new file exists, so the cleanup cannot delete a file of that name which
    // this call did not create.
    bool created = false;
    try {
      // A new file: whatever took the free name meanwhile is neither truncated nor followed.
      TBufferedFileStream out(file, FileMode::CreateNew, kFileBuffer, info.st_mode & 07777);
      created = true;
      ::fchmod(out.Handle(), info.st_mode & 07777);
      in.SetPosition(0);
      // Size 0 asks for the whole file. An exception from the progress callback takes the same way
      // back as a stream error.
      transformStream(in, out, 0, encrypt, progress);
      // On the disk before the source goes: a crash must not leave neither.
      out.Flush();
      out.Close();
    } catch (...) {
      // Unwinding has already destroyed the output stream. The partial file must go before the
      // outer handler runs, because the rename back does not replace an existing file.
      if (created) {
        std::error_code ignored;
        fs::remove(file, ignored);
      }
      throw;
    }
  } catch (...) {
    // Give the source its name back; should even that fail (or the name be taken) it stays whole
    // under the temporary name.
    platform::RenameNoReplace(temp, file);
    throw;
  }
  // The result is complete by now, so an error while deleting the temporary file is not reported
  // as a failure of the operation.
  std::error_code ignored;
  fs::remove(temp, ignored);
}

std::string TPasswordTools::EncodeString(const std::string &AString,
                                         const std::shared_ptr<IPasswordEncoder> &AEncoder) {
  return AEncoder ? AEncoder->Encode(AString) : AString;
}

std::string TPasswordTools::DecodeString(const std::string &AString,
                                         const std::shared_ptr<IPasswordEncoder> &AEncoder) {
  return AEncoder ? AEncoder->Decode(AString) : AString;
}

std::string TPasswordTools::EncodeString(const std::optional<std::string> &AString,
                                         const std::shared_ptr<IPasswordEncoder> &AEncoder) {
  // The argument is a plain string, so this picks the string overload and does not call itself.
  return EncodeString(AString.value_or(std::string()), AEncoder);
}

std::string TPasswordTools::DecodeString(const std::optional<std::string> &AString,
                                         const std::shared_ptr<IPasswordEncoder> &AEncoder) {
  return DecodeString(AString.value_or(std::string()), AEncoder);
}

} // namespace vesk::base
