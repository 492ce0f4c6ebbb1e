#pragma once
// A string wrapped as a reference-counted object with text operations.
//
// Texts are UTF-8; "character" means one Unicode code point (char32_t), positions and lengths count
// code points. Every operation except Insert and SetValue leaves the wrapped value unchanged and
// returns a new string. Nothing raises for its own reasons; GetChars and the enumerator's
// GetCurrent require a position from 1 to the length. A helper belongs to one thread at a time.

#include "base/qv_Generics.EnumeratorInterface.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::base {

// Flags of Replace: without rfReplaceAll only the first occurrence is replaced.
enum TReplaceFlag : unsigned { rfReplaceAll = 1u, rfIgnoreCase = 2u };
using TReplaceFlags = unsigned;

class I_String_Helper;
using TCharEnumeration = std::shared_ptr<Iqv_Enumeration<char32_t>>;

class I_String_Helper {
public:
  virtual ~I_String_Helper() = default;
  virtual std::string GetValue() const = 0;
  virtual void SetValue(const std::string &value) = 0;
  // Requires: 1 <= index <= Length().
  virtual char32_t GetChars(int index) const = 0;
  // Case rules of the C.UTF-8 locale, character by character.
  virtual std::string ToUpper() const = 0;
  virtual std::string ToLower() const = 0;
  // AQualifier + ASeparator (or "." when empty) + value; the value alone when AQualifier is empty.
  virtual std::string ToQualifiedString(const std::string &AQualifier,
                                        const std::string &ASeparator) const = 0;
  virtual bool IsEmpty() const = 0;
  // Pieces between separator characters; empty pieces are dropped.
  virtual std::vector<std::string> Split(std::u32string_view ASeparatorChars) const = 0;
  virtual TCharEnumeration CharsEnum() = 0;
  virtual TCharEnumeration CharsReverseEnum() = 0;
  // Without leading and trailing characters of code 32 or less.
  virtual std::string Trim() const = 0;
  virtual std::string Trim(std::u32string_view ATrimChars) const = 0;
  // From StartIndex (counting from 0) to the end.
  virtual std::string Substring(int StartIndex) const = 0;
  // At most Length characters from StartIndex, counting from 1 here.
  virtual std::string Substring(int StartIndex, int Length) const = 0;
  virtual int Length() const = 0;
  virtual std::string Reverse() const = 0;
  virtual std::string Replace(const std::string &OldPattern, const std::string &NewPattern,
                              TReplaceFlags Flags) const = 0;
  // Each pattern in turn, over the result of the previous one.
  virtual std::string Replace(const std::vector<std::string> &OldPattern, const std::string &NewPattern,
                              TReplaceFlags Flags) const = 0;
  // Inserts before the character at StartIndex (from 0; at the end when beyond), stores and returns it.
  virtual std::string Insert(int StartIndex, const std::string &AValue) = 0;
  virtual std::string DeQuotedString() const = 0;
  virtual std::string DeQuotedString(char32_t QuoteChar) const = 0;
  virtual std::string QuotedString() const = 0;
  virtual std::string QuotedString(char32_t QuoteChar) const = 0;
};

class Tqv_StringHelper : public I_String_Helper, public std::enable_shared_from_this<Tqv_StringHelper> {
public:
  explicit Tqv_StringHelper(std::string value) : FValue(std::move(value)) {}

  std::string GetValue() const override { return FValue; }
  void SetValue(const std::string &value) override { FValue = value; }
  char32_t GetChars(int index) const override;
  std::string ToUpper() const override;
  std::string ToLower() const override;
  std::string ToQualifiedString(const std::string &AQualifier, const std::string &ASeparator) const override;
  bool IsEmpty() const override { return FValue.empty(); }
  std::vector<std::string> Split(std::u32string_view ASeparatorChars) const override;
  TCharEnumeration CharsEnum() override;
  TCharEnumeration CharsReverseEnum() override;
  std::string Trim() const override;
  std::string Trim(std::u32string_view ATrimChars) const override;
  std::string Substring(int StartIndex) const override;
  std::string Substring(int StartIndex, int Length) const override;
  int Length() const override;
  std::string Reverse() const override;
  std::string Replace(const std::string &OldPattern, const std::string &NewPattern,
                      TReplaceFlags Flags) const override;
  std::string Replace(const std::vector<std::string> &OldPattern, const std::string &NewPattern,
                      TReplaceFlags Flags) const override;
  std::string Insert(int StartIndex, const std::string &AValue) override;
  std::string DeQuotedString() const override { return DeQuotedString(U'\''); }
  std::string DeQuotedString(char32_t QuoteChar) const override;
  std::string QuotedString() const override { return QuotedString(U'\''); }
  std::string QuotedString(char32_t QuoteChar) const override;

private:
  std::string FValue;
};

// Walks the helper's current value once, forwards or backwards; GetEnumerator gives itself.
// Holds a reference to the helper, so the helper lives as long as the enumerator.
class Tqv_Char_Enumerator : public Iqv_Enumeration<char32_t>,
                            public Iqv_Enumerator<char32_t>,
                            public std::enable_shared_from_this<Tqv_Char_Enumerator> {
public:
  Tqv_Char_Enumerator(std::shared_ptr<I_String_Helper> AString_Helper, bool AReverse);
  void Reset();
  bool MoveNext() override;
  char32_t GetCurrent() override;
  std::shared_ptr<Iqv_Enumerator<char32_t>> GetEnumerator() override;

private:
  bool FReverse;
  int FIndex = 0;
  std::shared_ptr<I_String_Helper> FHelper;
};

// A new helper on the string.
std::shared_ptr<I_String_Helper> StringHelper(const std::string &value);

// UTF-8 <-> code points. Malformed bytes (overlong forms, surrogates and cut sequences included)
// become U+FFFD, one for each byte that starts no valid sequence.
std::u32string Utf8ToU32(std::string_view text);
std::string U32ToUtf8(std::u32string_view text);
// Upper / lower case of one character by the rules of the C.UTF-8 locale.
char32_t CharUpper(char32_t c);
char32_t CharLower(char32_t c);
// Upper-case form of a UTF-8 text with the same number of characters.
std::string UpperCase(std::string_view text);
// Without leading and trailing characters of code 32 or less.
std::string TrimText(std::string_view text);
// The text's lines (split at CR LF, CR or LF), each ended by CR LF, the last one too: the form in
// which a line list saves a text. An empty text stays empty.
std::string TextWithCrLfLines(std::string_view text);

} // namespace vesk::base
