/*
 * Turns a TDBInfo_Wrapper record into a binary component stream and back, fills it from a database
 * information component, and renders user rows as XML. The VESK_DBINFO_PROPERTIES list drives both
 * stream directions: WriteToStream expands it into StreamWriter calls, and propertyReaders expands
 * it into a table from stream name to setter, which ReadFromStream consults for each name it
 * meets. Both sides take the name from streamName, so they agree on it. A property added to the
 * list needs no further code here, provided its type has overloads of stored, value and read.
 */
#include "service/jobs/VESK_Maintenance.DBInfo_Wrapper.h"

#include "base/qv_XML.Formatters.h"
#include "base/qv_XML.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBDatabaseInfo.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <type_traits>

namespace vesk::service {

namespace {

// Value types of the component stream.
enum : uint8_t {
  // Besides closing a string list, this zero equals the length byte of an empty name, which is how
  // the reader's property loop finds its end. The numbers are part of the stream format and must
  // not change. vaExtended, vaIdent, vaSingle and vaDouble are accepted on reading but not written
  // here.
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaLString = 12,
  vaSingle = 15,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21,
};

constexpr char Signature[4] = {'T', 'P', 'F', '0'};

// --- writing ---------------------------------------------------------------------------------------

class StreamWriter {
public:
  explicit StreamWriter(platform::TStream &s) : s_(s) {}

  void bytes(const void *p, size_t n) { s_.WriteBuffer(p, n); }
  void byte(uint8_t b) { bytes(&b, 1); }
  // Shifting an unsigned copy puts the low byte first whatever the host byte order: 200 as int16_t
  // becomes C8 00.
  template <class T> void little(T v) {
    uint8_t buf[sizeof(T)];
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (size_t i = 0; i < sizeof(T); ++i)
      buf[i] = uint8_t(u >> (8 * i));
    bytes(buf, sizeof(T));
  }
  // The length takes one byte and counts bytes, not characters, so 255 bytes is the limit.
  void shortStr(const std::string &text) {
    if (text.size() > 255) throw EDBInfo_WrapperError("Name zu lang: " + text);
    byte(uint8_t(text.size()));
    bytes(text.data(), text.size());
  }

  // Picks the narrowest form whose signed range holds v: 127 is written as 02 7F, while 128 no
  // longer fits one byte and becomes 03 80 00. The width thus depends on the value, not on the
  // property's declared type.
  void value(int64_t v) {
    if (v >= INT8_MIN && v <= INT8_MAX) {
      byte(vaInt8);
      little<int8_t>(int8_t(v));
    } else if (v >= INT16_MIN && v <= INT16_MAX) {
      byte(vaInt16);
      little<int16_t>(int16_t(v));
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
      byte(vaInt32);
      little<int32_t>(int32_t(v));
    } else {
      byte(vaInt64);
      little<int64_t>(v);
    }
  }
  void value(int32_t v) { value(int64_t(v)); }
  void value(bool v) { byte(v ? vaTrue : vaFalse); }
  // Tagged as a date because the double properties of this record are all TDateTime values. The
  // bit pattern is copied unchanged, so nothing is rounded.
  void value(double v) {
    byte(vaDate);
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    little<uint64_t>(bits);
  }
  // Text in the record is UTF-8. Only pure ASCII may take an 8-bit form, because the reader
  // decodes those as Windows-1252, which matches UTF-8 for ASCII alone.
  void value(const std::string &v) {
    bool ascii = true;
    for (unsigned char c : v)
      if (c >= 0x80) {
        ascii = false;
        break;
      }
    if (ascii) {
      if (v.size() < 256) {
        byte(vaString);
        byte(uint8_t(v.size()));
      } else {
        byte(vaLString);
        little<int32_t>(int32_t(v.size()));
      }
      bytes(v.data(), v.size());
      return;
    }
    std::u16string units = platform::Utf8ToUtf16(v);
    // The UTF-8 form must be the UTF-8 of the characters the UTF-16 form holds.
    std::string utf8 = platform::Utf16ToUtf8(units);
    // Compares sizes in bytes: "Grün" needs 5 against 8 and goes out as UTF-8, while "ü" needs 2
    // against 2, and the tie goes to UTF-16.
    if (utf8.size() < units.size() * 2) {
      byte(vaUTF8String);
      little<int32_t>(int32_t(utf8.size()));
      bytes(utf8.data(), utf8.size());
    } else {
      byte(vaWString);
      // This count is in 16-bit units, whereas the other string forms count bytes.
      little<int32_t>(int32_t(units.size()));
      for (char16_t u : units)
        little<uint16_t>(uint16_t(u));
    }
  }
  void value(const TDBInfoStrings &lines) {
    byte(vaList);
    // An empty line is written as vaString with length 0, so it survives and cannot be mistaken
    // for the closing vaNull.
    for (const auto &line : lines)
      value(line);
    byte(vaNull);
  }

private:
  platform::TStream &s_;
};

// Numbers and flags are written even when 0 or false, because a reader keeps its own value for an
// absent property. BackupWeekDays starts at 1 and ReorgWeekDays at 8, so a skipped 0 would arrive
// as 1 or 8.
bool stored(int64_t) {
  return true;
}
bool stored(int32_t) {
  return true;
}
bool stored(bool) {
  return true;
}
// Skipping 0, like skipping empty text and lists below, loses nothing when the reading record is
// new, since it starts with the same value. A reused record keeps its old one.
bool stored(double v) {
  return v != 0;
}
bool stored(const std::string &v) {
  return !v.empty();
}
bool stored(const TDBInfoStrings &v) {
  return !v.empty();
}

template <class T> std::string streamName(const char *name) {
  return std::is_same_v<T, TDBInfoStrings> ? std::string(name) + ".Strings" : std::string(name);
}

// --- reading ---------------------------------------------------------------------------------------

[[noreturn]] void invalidValue(const std::string &property) {
  throw EDBInfo_WrapperError("Ungültiger Eigenschaftswert: " + property);
}

class StreamReader {
public:
  explicit StreamReader(platform::TStream &s) : s_(s) {}

  void bytes(void *p, size_t n) {
    // A short read raises, so a truncated stream never yields a half-filled value. With n at 0 the
    // stream is not touched.
    if (n && s_.Read(p, n) != n) throw EDBInfo_WrapperError("Stream-Lesefehler");
  }
  uint8_t byte() {
    uint8_t b;
    bytes(&b, 1);
    return b;
  }
  // Takes a byte and steps back over it, so the stream must support seeking.
  uint8_t peek() {
    uint8_t b = byte();
    s_.Seek(-1, platform::SeekOrigin::Current);
    return b;
  }
  template <class T> T little() {
    uint8_t buf[sizeof(T)];
    bytes(buf, sizeof(T));
    std::make_unsigned_t<T> u = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      u |= std::make_unsigned_t<T>(buf[i]) << (8 * i);
    return static_cast<T>(u);
  }
  std::string counted(size_t n) {
    std::string s(n, '\0');
    bytes(s.data(), n);
    return s;
  }
  std::string shortStr() { return counted(byte()); }

  // Integer forms only; a 64-bit form when allowed.
  int64_t integer(uint8_t type, bool allow64) {
    // The caller has already consumed the type byte. A refused vaInt64 and a type that is no
    // integer both end in the exception below.
    switch (type) {
    case vaInt8:
      return little<int8_t>();
    case vaInt16:
      return little<int16_t>();
    case vaInt32:
      return little<int32_t>();
    case vaInt64:
      if (allow64) return little<int64_t>();
      break;
    }
    invalidValue(property);
  }

  void read(int64_t &v) { v = integer(byte(), true); }
  // With the 64-bit form refused, the cast cannot drop bits.
  void read(int32_t &v) { v = int32_t(integer(byte(), false)); }
  void read(bool &v) {
    uint8_t type = byte();
    if (type == vaTrue || type == vaFalse) {
      v = type == vaTrue;
    } else if (type == vaIdent) {
      // A Boolean may also come as an identifier, compared with exact case.
      std::string ident = shortStr();
      if (ident == "True")
        v = true;
      else if (ident == "False")
        v = false;
      else
        invalidValue(property);
    } else {
      invalidValue(property);
    }
  }
  void read(double &v) {
    uint8_t type = byte();
    switch (type) {
    case vaDate:
    case vaDouble: {
      uint64_t bits = little<uint64_t>();
      std::memcpy(&v, &bits, sizeof v);
      return;
    }
    case vaSingle: {
      uint32_t bits = little<uint32_t>();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      v = f;
      return;
    }
    case vaExtended: {
      // The 80-bit form holds a 64-bit mantissa with an explicit integer bit, then the sign and an
      // exponent biased by 16383. For 1.0 the mantissa is 2^63 and the exponent 16383, so
      // ldexp(2^63, -63) gives 1. Converting the mantissa to double rounds it to 53 significant
      // bits.
      uint64_t mantissa = little<uint64_t>();
      uint16_t signExp = little<uint16_t>();
      int exponent = signExp & 0x7FFF;
      double magnitude =
          exponent == 0 && mantissa == 0 ? 0.0 : std::ldexp(double(mantissa), exponent - 16383 - 63);
      v = (signExp & 0x8000) ? -magnitude : magnitude;
      return;
    }
    default:
      // A whole number may arrive in an integer form; its type byte is already consumed and is
      // therefore passed on.
      v = double(integer(type, true));
    }
  }
  void read(std::string &v) { v = stringOf(byte()); }
  std::string stringOf(uint8_t type) {
    switch (type) {
    case vaString:
    case vaIdent:
      return platform::Cp1252ToUtf8(shortStr());
    case vaLString:
      return platform::Cp1252ToUtf8(counted(length()));
    case vaUTF8String:
      return counted(length());
    case vaWString: {
      size_t n = length();
      std::u16string units(n, u'\0');
      for (auto &u : units)
        u = char16_t(little<uint16_t>());
      return platform::Utf16ToUtf8(units);
    }
    }
    invalidValue(property);
  }
  void read(TDBInfoStrings &v) {
    if (byte() != vaList) invalidValue(property);
    v.clear();
    for (uint8_t type = byte(); type != vaNull; type = byte())
      v.push_back(stringOf(type));
  }

  // The name shown in error messages; ReadFromStream sets it before it calls a property's reader.
  std::string property;

private:
  size_t length() {
    int32_t n = little<int32_t>();
    // A negative count would become a huge size_t in the cast below.
    if (n < 0) invalidValue(property);
    return size_t(n);
  }
  platform::TStream &s_;
};

using TPropertyReader = std::function<void(TDBInfo_Wrapper &, StreamReader &)>;

// The table is built on the first call; initialization of a local static is thread-safe, and later
// calls only read it.
const std::map<std::string, TPropertyReader> &propertyReaders() {
  static const std::map<std::string, TPropertyReader> readers = [] {
    // Each entry reads into a local value and calls the setter only once that succeeded, so a bad
    // value leaves its property as it was.
    std::map<std::string, TPropertyReader> m;
#define VESK_DBINFO_READER(Type, Name, Init)                                                                 \
  m[streamName<Type>(#Name)] = [](TDBInfo_Wrapper &w, StreamReader &r) {                                     \
    Type v{};                                                                                                \
    r.read(v);                                                                                               \
    w.Set##Name(v);                                                                                          \
  };
    VESK_DBINFO_PROPERTIES(VESK_DBINFO_READER)
#undef VESK_DBINFO_READER
    return m;
  }();
  return readers;
}

TDBInfoStrings linesOf(const fb::TParamList &list) {
  TDBInfoStrings lines;
  for (size_t i = 0; i < list.Count(); ++i)
    lines.push_back(list[i]);
  return lines;
}

} // namespace

// The properties from Online onward are not touched here; LoadDBInfo supplies them from other
// sources. The counters arrive as parameter lists, which linesOf copies into plain string vectors.
void TDBInfo_Wrapper::LoadFromDBInfo(fb::TIBDatabaseInfo *ADBInfo) {
  if (!ADBInfo) return;
  fb::TIBDatabaseInfo &info = *ADBInfo;
  SetAllocation(info.Allocation());
  SetBaseLevel(info.BaseLevel());
  SetDBFileName(info.DBFileName());
  SetDBSiteName(info.DBSiteName());
  SetDBImplementationNo(info.DBImplementationNo());
  SetDBImplementationClass(info.DBImplementationClass());
  SetNoReserve(info.NoReserve());
  SetODSMinorVersion(info.ODSMinorVersion());
  SetODSMajorVersion(info.ODSMajorVersion());
  SetPageSize(info.PageSize());
  SetVersion(info.Version());
  SetCurrentMemory(info.CurrentMemory());
  SetForcedWrites(info.ForcedWrites());
  SetMaxMemory(info.MaxMemory());
  SetNumBuffers(info.NumBuffers());
  SetSweepInterval(info.SweepInterval());
  SetUserNames(info.UserNames());
  SetFetches(info.Fetches());
  SetMarks(info.Marks());
  SetReads(info.Reads());
  SetWrites(info.Writes());
  SetBackoutCount(linesOf(info.BackoutCount()));
  SetDeleteCount(linesOf(info.DeleteCount()));
  SetExpungeCount(linesOf(info.ExpungeCount()));
  SetInsertCount(linesOf(info.InsertCount()));
  SetPurgeCount(linesOf(info.PurgeCount()));
  SetReadIdxCount(linesOf(info.ReadIdxCount()));
  SetReadSeqCount(linesOf(info.ReadSeqCount()));
  SetUpdateCount(linesOf(info.UpdateCount()));
  SetDBSQLDialect(info.DBSQLDialect());
  SetReadOnly(info.ReadOnly());
}

void TDBInfo_Wrapper::WriteToStream(platform::TStream &AStream) const {
  StreamWriter w(AStream);
  w.bytes(Signature, sizeof Signature);
  w.shortStr(ClassName);
  w.shortStr(""); // the component has no name
#define VESK_DBINFO_WRITER(Type, Name, Init)                                                                 \
  if (stored(F##Name)) {                                                                                     \
    w.shortStr(streamName<Type>(#Name));                                                                     \
    w.value(F##Name);                                                                                        \
  }
  VESK_DBINFO_PROPERTIES(VESK_DBINFO_WRITER)
#undef VESK_DBINFO_WRITER
  w.byte(vaNull); // end of the properties
  w.byte(vaNull); // end of the (empty) list of children
}

void TDBInfo_Wrapper::ReadFromStream(platform::TStream &AStream) {
  StreamReader r(AStream);
  char signature[4];
  r.bytes(signature, sizeof signature);
  if (std::memcmp(signature, Signature, sizeof Signature) != 0)
    throw EDBInfo_WrapperError("Ungültiges Stream-Format");
  // A filer prefix (inherited, child position, inline) may stand before the class name.
  if ((r.peek() & 0xF0) == 0xF0) {
    // The record's own class name begins with its length 15, or 0F, so it cannot be taken for a
    // prefix. Flag 02 announces a position, which is read only to get past it; the other flags are
    // ignored.
    uint8_t flags = r.byte() & 0x0F;
    if (flags & 0x02) r.integer(r.byte(), false); // child position
  }
  r.shortStr(); // class name: the record is read into this object whatever the writer called it
  r.shortStr(); // component name
  const auto &readers = propertyReaders();
  for (;;) {
    // Properties may come in any order, and a repeated name overwrites the earlier value. An
    // unknown name raises, because its value cannot be skipped here; a reader with an older
    // property list therefore rejects a stream that carries a new property.
    std::string name = r.shortStr();
    if (name.empty()) break; // the zero byte that ends the properties
    auto it = readers.find(name);
    if (it == readers.end()) throw EDBInfo_WrapperError("Eigenschaft " + name + " existiert nicht");
    r.property = name;
    it->second(*this, r);
  }
  // Child components are not supported: anything but an immediate list end raises, although the
  // properties have been set by then.
  if (r.byte() != vaNull) throw EDBInfo_WrapperError("Ungültiges Stream-Format");
}

// Column names become element names, so the query that supplies the rows must use names valid in
// XML.
std::string ExtendedUserInfoXML(const std::vector<TExtendedUserInfoRow> &ARows) {
  const auto xml = base::Tqv_XML::Create("ExtentedUserInfo", "");
  xml->GetHeaders()->AddHeader("xml")->GetAttributes()->AddAttribute("version", "1.0");
  for (const auto &row : ARows) {
    const auto record = xml->GetRootElement()->AddChild("ExtentedUserInfoRecord", "");
    for (const auto &[column, value] : row)
      record->AddChild(column, platform::Trim(value));
  }
  platform::TMemoryStream stream;
  xml->SaveToStream(stream, base::Tqv_XML_PrettyFormatter(2));
  return stream.DataString();
}

} // namespace vesk::service
