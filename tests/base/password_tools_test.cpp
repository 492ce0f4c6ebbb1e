// The cipher format is checked against the openssl command line, an implementation of its own: key
// digest, IV, CFB-8 strings and CBC streams with the short final block are all recomputed there.
#include "base/qv_Password_Tools.h"
#include "platform/Stream.h"
#include "platform/TextEncoding.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

using namespace vesk::base;
using vesk::platform::TMemoryStream;
namespace fs = std::filesystem;

namespace {

// Runs a shell command and returns the raw bytes of its standard output; appending by count keeps
// zero bytes. A non-zero status throws, so a failing openssl call ends the test instead of
// yielding a wrong expectation. For a pipeline the status is that of its last command.
std::string run(const std::string &command) {
  std::string out;
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
    out.append(buf.data(), n);
  if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

std::string toHex(const std::string &bytes) {
  static const char *digits = "0123456789abcdef";
  std::string hex;
  // The unsigned type matters: a negative char would make c >> 4 a negative index into digits.
  // Byte 0xA5 gives "a5".
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Key and IV as openssl computes them from the key text.
struct OpensslKey {
  std::string cipher; // "aes-192" or "aes-256"
  std::string keyHex, ivHex;
};

// Recomputes the ciphers with the openssl program. Data passes through the files in and out in
// dir_, which the next call overwrites. Callers need key() first, because the other operations
// work with the cipher name, key and IV it fills in.
class Openssl {
public:
  // With -nopad the output is as long as the input, so ecb and cbc need a multiple of 16 bytes,
  // while cfb8 takes any length. An empty ivHex leaves -iv out, as ECB uses none.
  std::string enc(const std::string &mode, const OpensslKey &k, const std::string &ivHex,
                  const std::string &in) {
    vesk::test::writeFile(dir_ / "in", in);
    run("openssl enc -" + k.cipher + "-" + mode + " -nopad -K " + k.keyHex +
        (ivHex.empty() ? "" : " -iv " + ivHex) + " -in " + (dir_ / "in").string() + " -out " +
        (dir_ / "out").string());
    return vesk::test::readFile(dir_ / "out");
  }
  std::string encDecrypt(const std::string &mode, const OpensslKey &k, const std::string &in) {
    vesk::test::writeFile(dir_ / "in", in);
    run("openssl enc -d -" + k.cipher + "-" + mode + " -nopad -K " + k.keyHex + " -iv " + k.ivHex + " -in " +
        (dir_ / "in").string() + " -out " + (dir_ / "out").string());
    return vesk::test::readFile(dir_ / "out");
  }
  // Hashes the key text in its Windows-1252 form, so "Schlüssel" goes in as 9 bytes, not the 10 of
  // UTF-8. The 32 bytes of SHA-256 serve as an AES-256 key unchanged. The IV is a block of 16 zero
  // bytes encrypted under the key in ECB mode, so it has to be computed after cipher and keyHex
  // are set.
  OpensslKey key(const std::string &keyText, bool sha256) {
    vesk::test::writeFile(dir_ / "key", vesk::platform::Utf8ToCp1252(keyText));
    std::string digest = run(std::string("openssl dgst ") + (sha256 ? "-sha256" : "-sha1") + " -binary " +
                             (dir_ / "key").string());
    OpensslKey k;
    k.cipher = sha256 ? "aes-256" : "aes-192";
    // SHA-1 gives 20 bytes and AES-192 needs 24, so four zero bytes fill the key up.
    if (!sha256) digest.append(4, '\0');
    k.keyHex = toHex(digest);
    k.ivHex = toHex(enc("ecb", k, "", std::string(16, '\0')));
    return k;
  }
  // CBC without padding over the full blocks, the short rest XORed with E(last cipher block).
  std::string streamCipher(const OpensslKey &k, const std::string &plain, bool encrypt) {
    // Length of the whole blocks: 20005 bytes give 20000 and leave a rest of 5.
    const size_t full = plain.size() / 16 * 16;
    std::string head = plain.substr(0, full);
    std::string out = head.empty() ? "" : encrypt ? enc("cbc", k, k.ivHex, head) : encDecrypt("cbc", k, head);
    if (full < plain.size()) {
      // The rest depends on the last cipher block in both directions: that block is in the output
      // when encrypting and in the input when decrypting.
      const std::string cipherHead = encrypt ? out : head;
      std::string last = cipherHead.empty() ? "" : cipherHead.substr(full - 16);
      // Below 16 bytes there is no cipher block yet, so the IV takes its place.
      const std::string pad = last.empty() ? fromHex(k.ivHex) : last;
      // Encrypts in both directions, since XOR with the same key stream undoes itself.
      const std::string stream = enc("ecb", k, "", pad);
      for (size_t i = full; i < plain.size(); ++i)
        out += static_cast<char>(plain[i] ^ stream[i - full]);
    }
    return out;
  }
  static std::string fromHex(const std::string &hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  }

private:
  vesk::test::TempDir dir_{"vesk-openssl"};
};

// Gives repeatable test bytes. The product alone would repeat every 256 bytes; i >> 8 changes
// that, so byte 0 is 7 and byte 256 is 6.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + 7) ^ (i >> 8));
  return bytes;
}

std::shared_ptr<TRijndaelEncoder> encoder(const std::string &key, bool sha256) {
  return std::make_shared<TRijndaelEncoder>(
      key,
      sha256 ? std::shared_ptr<IHashClassProducer>(std::make_shared<TSHA256HashClassProducer>()) : nullptr);
}

const std::string kKey64 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

} // namespace

TEST(PasswordTools, StringsMatchOpensslCfb8) {
  Openssl ossl;
  const std::string longText(100, 'x');
  for (const bool sha256 : {true, false}) {
    for (const std::string &key : {kKey64, std::string("Schlüssel")}) {
      const OpensslKey k = ossl.key(key, sha256);
      for (const std::string text : {"a", "ab", "abc", "SYSDBA", "Passwort äöü ß €", longText.c_str()}) {
        SCOPED_TRACE(key + " / " + text + (sha256 ? " / SHA-256" : " / SHA-1"));
        // CFB-8 works byte by byte, so the cipher is as long as the Windows-1252 text, in which €
        // is one byte.
        const std::string cipher = ossl.enc("cfb8", k, k.ivHex, vesk::platform::Utf8ToCp1252(text));
        const std::string encoded = encoder(key, sha256)->Encode(text);
        // The cipher goes to the shell as hex, because zero bytes and quotes would not survive in
        // a command string. -A keeps the Base64 on one line, like the encoder's result.
        EXPECT_EQ(encoded, run("printf %s '" + toHex(cipher) + "' | xxd -r -p | openssl base64 -A"));
        EXPECT_EQ(encoder(key, sha256)->Decode(encoded), text);
      }
    }
  }
}

TEST(PasswordTools, StringEdgeCases) {
  const auto sha1 = encoder(kKey64, false), sha256 = encoder(kKey64, true);
  EXPECT_EQ(sha256->Encode(""), "");
  EXPECT_EQ(sha256->Decode(""), "");
  // The cipher is as long as the text, so 1, 2 and 3 bytes show the three Base64 endings: two
  // padding signs, one and none.
  const std::string one = sha256->Encode("a"), two = sha256->Encode("ab"), three = sha256->Encode("abc");
  EXPECT_EQ(one.size(), 4u);
  EXPECT_EQ(one.substr(2), "==");
  EXPECT_EQ(two.size(), 4u);
  EXPECT_EQ(two.back(), '=');
  EXPECT_NE(two[2], '=');
  EXPECT_EQ(three.size(), 4u);
  EXPECT_EQ(three.find('='), std::string::npos);
  EXPECT_EQ(sha256->Encode("geheim"), encoder(kKey64, true)->Encode("geheim"));
  EXPECT_NE(sha1->Encode("geheim"), sha256->Encode("geheim"));
  // The null producer means SHA-1.
  EXPECT_EQ(TRijndaelEncoder(kKey64).Encode("geheim"), sha1->Encode("geheim"));
  // Not representable in Windows-1252: comes back replaced.
  EXPECT_EQ(sha256->Decode(sha256->Encode("a\xE2\x98\x83z")), "a?z");
  // Another key gives some other text, never an error.
  const std::string wrong = encoder("other key", true)->Decode(sha256->Encode("geheim"));
  EXPECT_NE(wrong, "geheim");
  // Counted in Windows-1252, where one decoded byte is one character; in UTF-8 the same text may
  // be longer.
  EXPECT_EQ(vesk::platform::Utf8ToCp1252(wrong).size(), 6u);
  // Garbage and a trailing short group decode without error.
  EXPECT_NO_THROW(sha256->Decode("!!!!**"));
  EXPECT_EQ(sha256->Decode(sha256->Encode("abc") + "xy"), "abc");
}

TEST(PasswordTools, StreamsMatchOpensslCbcWithShortFinalBlock) {
  Openssl ossl;
  for (const bool sha256 : {true, false}) {
    const OpensslKey k = ossl.key(kKey64, sha256);
    const auto enc = encoder(kKey64, sha256);
    // The sizes cover no full block (1, 15), no rest (16, 8192) and a rest after whole blocks.
    // Progress is reported in steps of 8192 bytes, so 8193 needs a second step for a single byte.
    for (const size_t size :
         {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{8192}, size_t{8193}, size_t{20005}}) {
      SCOPED_TRACE(std::to_string(size) + (sha256 ? " SHA-256" : " SHA-1"));
      const std::string plain = pattern(size);
      TMemoryStream in(plain), out;
      EXPECT_EQ(enc->EncodeStream(in, out, 0, nullptr), static_cast<int64_t>(size));
      EXPECT_EQ(out.DataString(), ossl.streamCipher(k, plain, true));
      TMemoryStream back;
      out.SetPosition(0);
      EXPECT_EQ(enc->DecodeStream(out, back, 0, nullptr), static_cast<int64_t>(size));
      EXPECT_EQ(back.DataString(), plain);
    }
  }
}

// The stream form fed in pieces of every awkward size gives the same bytes as the file form, both ways.
TEST(PasswordTools, PiecewiseStreamFormGivesTheBytesOfTheFileForm) {
  const auto enc = encoder(kKey64, true);
  struct Case {
    size_t size;
    std::vector<size_t> pieces; // repeated until the input is used up
  };
  // Size 0 never reaches Update, so Finish alone must cope with no input. With pieces 3 and 14 the
  // first ends inside a block and the second runs past its end; 65557 and 100003 leave rests of 5
  // and 3 bytes.
  const std::vector<Case> cases = {
      {0, {7}},       {5, {1}},         {16, {16}},      {17, {3, 14}},
      {8193, {8192}}, {20005, {1, 31}}, {65557, {4096}}, {100003, {32000, 5, 16}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.size));
    const std::string plain = pattern(c.size);
    TMemoryStream in(plain), whole;
    enc->EncodeStream(in, whole, 0, nullptr);
    for (const bool encrypt : {true, false}) {
      const std::string &source = encrypt ? plain : whole.DataString();
      const std::string &expected = encrypt ? whole.DataString() : plain;
      auto transform = enc->NewStreamTransform(encrypt);
      std::string out;
      for (size_t at = 0, k = 0; at < source.size(); ++k) {
        const size_t n = std::min(c.pieces[k % c.pieces.size()], source.size() - at);
        transform->Update(source.data() + at, n, out);
        // Update hands out whole blocks and keeps the rest back for Finish. With 5 bytes fed
        // singly, out stays empty until Finish adds all 5.
        EXPECT_EQ(out.size() % 16, 0u);
        at += n;
      }
      transform->Finish(out);
      EXPECT_EQ(out, expected) << (encrypt ? "encrypt" : "decrypt");
    }
  }
}

TEST(PasswordTools, StreamCountAndProgress) {
  const auto enc = encoder(kKey64, true);
  struct Case {
    size_t size;
    std::vector<std::pair<int64_t, int64_t>> reports;
  };
  // One report for each chunk of up to 8192 bytes, with the total first and the position second:
  // 16390 is 2 * 8192 + 6 and gives three. An exact multiple gets no extra report, empty input
  // none.
  for (const Case &c : {Case{0, {}}, Case{8192, {{8192, 8192}}}, Case{8193, {{8193, 8192}, {8193, 8193}}},
                        Case{16390, {{16390, 8192}, {16390, 16384}, {16390, 16390}}}}) {
    SCOPED_TRACE(c.size);
    TMemoryStream in(pattern(c.size)), out;
    std::vector<std::pair<int64_t, int64_t>> reports;
    enc->EncodeStream(in, out, 0, [&](int64_t max, int64_t pos) { reports.emplace_back(max, pos); });
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(out.GetSize(), static_cast<int64_t>(c.size));
  }
  // A positive count takes that many bytes from the current position.
  TMemoryStream in(pattern(100)), out, whole;
  in.SetPosition(10);
  EXPECT_EQ(enc->EncodeStream(in, out, 20, nullptr), 20);
  EXPECT_EQ(in.GetPosition(), 30);
  // The same 20 bytes as a stream of their own: equal results show that the cipher starts from the
  // IV whatever the position in the source.
  TMemoryStream part(pattern(100).substr(10, 20));
  enc->EncodeStream(part, whole, 0, nullptr);
  EXPECT_EQ(out.DataString(), whole.DataString());
}

class PasswordFiles : public ::testing::Test {
protected:
  vesk::test::TempDir dir{"vesk-pwfile"};
  // directory_iterator gives no fixed order, so the tests compare names where one entry is
  // expected and otherwise just count.
  std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(dir.path()))
      found.push_back(e.path().filename().string());
    return found;
  }
};

TEST_F(PasswordFiles, EncipherInPlaceAndBack) {
  const auto enc = encoder(kKey64, true);
  const fs::path file = dir / "backup.fbk";
  const std::string plain = pattern(70001);
  vesk::test::writeFile(file, plain);
  ::chmod(file.c_str(), 0600);
  int reports = 0;
  enc->EncodeFile(file, [&](int64_t, int64_t) { ++reports; });
  // 70001 is 8 * 8192 + 4465, which makes nine chunks.
  EXPECT_EQ(reports, 9);
  TMemoryStream in(plain), expected;
  enc->EncodeStream(in, expected, 0, nullptr);
  EXPECT_EQ(vesk::test::readFile(file), expected.DataString());
  EXPECT_EQ(names(), std::vector<std::string>{"backup.fbk"});
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The enciphered file must keep the permissions of its source, not get the default ones of a new
  // file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  enc->DecodeFile(file, nullptr);
  EXPECT_EQ(vesk::test::readFile(file), plain);
  EXPECT_EQ(names(), std::vector<std::string>{"backup.fbk"});
}

TEST_F(PasswordFiles, FailureKeepsTheSource) {
  const auto enc = encoder(kKey64, true);
  const fs::path file = dir / "backup.fbk";
  // Takes four chunks, so the throw from the first report comes with most of the work still to do.
  const std::string plain = pattern(30000);
  vesk::test::writeFile(file, plain);
  // The transformation fails after its first chunk was written.
  EXPECT_THROW(enc->EncodeFile(file, [](int64_t, int64_t) { throw std::runtime_error("disk full"); }),
               std::runtime_error);
  EXPECT_EQ(vesk::test::readFile(file), plain);
  EXPECT_EQ(names(), std::vector<std::string>{"backup.fbk"});
  // A file that is not there: raises, and nothing appears.
  EXPECT_THROW(enc->EncodeFile(dir / "missing.fbk", nullptr), vesk::platform::EFOpenError);
  EXPECT_EQ(names(), std::vector<std::string>{"backup.fbk"});
}

TEST_F(PasswordFiles, RefusesWhatIsNoRegularFile) {
  const auto enc = encoder(kKey64, true);
  const std::string plain = pattern(5000);
  vesk::test::writeFile(dir / "real.fbk", plain);
  fs::create_symlink(dir / "real.fbk", dir / "link.fbk");
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so the refusal
  // must not depend on such an open.
  ASSERT_EQ(::mkfifo((dir / "pipe.fbk").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.fbk");
  for (const char *name : {"link.fbk", "pipe.fbk", "folder.fbk"}) {
    try {
      enc->EncodeFile(dir / name, nullptr);
      ADD_FAILURE() << name << " was transformed";
    } catch (const vesk::platform::EFOpenError &e) {
      EXPECT_NE(std::string(e.what()).find("Not a regular file"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(vesk::test::readFile(dir / "real.fbk"), plain) << "the linked file stays as it was";
  EXPECT_TRUE(fs::is_symlink(dir / "link.fbk"));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.fbk"));
  EXPECT_EQ(names().size(), 4u) << "no temporary file is left";
}

TEST(PasswordTools, StringFunctionsPassThroughWithoutEncoder) {
  const std::shared_ptr<IPasswordEncoder> enc = encoder(kKey64, true);
  EXPECT_EQ(TPasswordTools::EncodeString(std::string("klar"), nullptr), "klar");
  EXPECT_EQ(TPasswordTools::DecodeString(std::string("klar"), nullptr), "klar");
  EXPECT_EQ(TPasswordTools::EncodeString(std::string("pw"), enc), enc->Encode("pw"));
  EXPECT_EQ(TPasswordTools::DecodePassword(TPasswordTools::EncodePassword(std::string("pw"), enc), enc),
            "pw");
  // An optional without a value gives an empty text, even with an encoder.
  EXPECT_EQ(TPasswordTools::EncodeString(std::optional<std::string>(), enc), "");
  EXPECT_EQ(TPasswordTools::DecodeString(std::optional<std::string>("x"), nullptr), "x");
}
