/*
 * Converts IPv4 addresses and ranges to and from text and the value stream, and decides whether an
 * address is admitted. Loading and saving mirror each other: a flag, then a list in which each
 * range is a binary value holding two addresses, themselves binary values around a list of octets.
 * No names are written, so a change of order on one side needs the same change on the other.
 */
#include "config/IPV4_Unit.h"

#include "config/TextConvert.h"
#include "config/ValueStream.h"

namespace vesk::config {
namespace {

using platform::TMemoryStream;

void writeAddress(TValueWriter &writer, const TIPV4Address &a) {
  writer.WriteBinary([&](TMemoryStream &content) {
    TValueWriter inner(content);
    inner.WriteListBegin();
    for (uint8_t octet : {a.fOctet1, a.fOctet2, a.fOctet3, a.fOctet4})
      inner.WriteInteger(octet);
    inner.WriteListEnd();
  });
}

TIPV4Address readAddress(TValueReader &reader) {
  TIPV4Address a;
  reader.ReadBinary([&](TMemoryStream &content, int64_t offset) {
    TValueReader inner(content, offset);
    inner.ReadListBegin();
    uint8_t *octets[] = {&a.fOctet1, &a.fOctet2, &a.fOctet3, &a.fOctet4};
    size_t n = 0;
    while (!inner.EndOfList()) {
      const int32_t v = inner.ReadInteger();
      // Stops a fifth octet before it is stored past the end of the pointer array. Fewer than four
      // are accepted and leave the remaining octets 0.
      if (n == 4) throw EIPV4Error();
      *octets[n++] = static_cast<uint8_t>(v);
    }
    inner.ReadListEnd();
  });
  return a;
}

} // namespace

std::string TIPV4Address::ToString() const {
  return std::to_string(fOctet1) + "." + std::to_string(fOctet2) + "." + std::to_string(fOctet3) + "." +
         std::to_string(fOctet4);
}

TIPV4Address TIPV4Address::FromString(const std::string &text) {
  std::vector<std::string> parts;
  std::string part;
  bool inPart = false;
  for (char c : text) {
    if (c == '.' || static_cast<unsigned char>(c) <= ' ') {
      // Empty parts are dropped, so "10..1" has the parts 10 and 1 and becomes 10.1.0.0.
      if (inPart) parts.push_back(part);
      part.clear();
      inPart = false;
    } else {
      part += c;
      inPart = true;
    }
  }
  if (inPart) parts.push_back(part);
  if (parts.empty() || parts.size() > 4) throw EIPV4Error();
  TIPV4Address a;
  uint8_t *octets[] = {&a.fOctet1, &a.fOctet2, &a.fOctet3, &a.fOctet4};
  for (size_t i = 0; i < parts.size(); ++i) {
    // Refuses signs and letters whatever TryStrToInt would accept, so "+5" raises.
    for (char c : parts[i])
      if (c < '0' || c > '9') throw EIPV4Error();
    const auto v = TryStrToInt(parts[i]);
    if (!v || *v < 0 || *v > 255) throw EIPV4Error();
    *octets[i] = static_cast<uint8_t>(*v);
  }
  return a;
}

bool InRange(const TIPRange &range, const TIPV4Address &address) {
  const uint32_t v = address.AsCardinal();
  return range.FromIP.AsCardinal() <= v && v <= range.ToIP.AsCardinal();
}

std::unique_ptr<TIPRangeList> TIPRangeList::CreateFromStream(platform::TStream *AStream) {
  auto list = std::make_unique<TIPRangeList>();
  list->LoadFromStream(AStream);
  return list;
}

void TIPRangeList::LoadFromStream(platform::TStream *AStream) {
  items_.clear();
  // Without a stream, or with nothing left in it, fAllowAll keeps its value, which is true in a
  // new list.
  if (AStream != nullptr && AStream->GetPosition() < AStream->GetSize()) {
    TValueReader reader(*AStream);
    fAllowAll = reader.ReadBoolean();
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
      TIPRange &range = NewItem();
      reader.ReadBinary([&](TMemoryStream &content, int64_t offset) {
        TValueReader inner(content, offset);
        range.FromIP = readAddress(inner);
        range.ToIP = readAddress(inner);
        range.Description = inner.ReadString();
        range.ApplyRange = inner.ReadBoolean();
      });
    }
    reader.ReadListEnd();
    reader.FinishReading();
  }
  // Applies to a list that was saved empty too: it comes back with this one range.
  if (items_.empty()) items_.push_back(TIPRange{true, {127, 0, 0, 1}, {127, 0, 0, 1}, "local"});
}

void TIPRangeList::SaveToStream(platform::TStream &AStream) const {
  TValueWriter writer(AStream);
  writer.WriteBoolean(fAllowAll);
  writer.WriteListBegin();
  for (const TIPRange &range : items_) {
    writer.WriteBinary([&](TMemoryStream &content) {
      TValueWriter inner(content);
      writeAddress(inner, range.FromIP);
      writeAddress(inner, range.ToIP);
      inner.WriteString(range.Description);
      inner.WriteBoolean(range.ApplyRange);
    });
  }
  writer.WriteListEnd();
}

void TIPRangeList::LoadFromFile(const std::filesystem::path &AFileName) {
  platform::TFileStream file(AFileName, platform::FileMode::OpenRead);
  LoadFromStream(&file);
}

void TIPRangeList::SaveToFile(const std::filesystem::path &AFileName) const {
  TMemoryStream content;
  SaveToStream(content);
  platform::WriteFileAtomic(AFileName, content.DataString(), 0600);
}

// The reference holds only until the list next grows or shrinks, so fill the item before adding
// another.
TIPRange &TIPRangeList::NewItem() {
  items_.push_back(TIPRange{true, {}, {}, ""});
  return items_.back();
}

bool TIPRangeList::IPAllowed(const TIPV4Address &address) const {
  // With the flag off, an empty list, or one whose ranges are all switched off, admits no address.
  if (fAllowAll) return true;
  for (const TIPRange &range : items_)
    if (range.ApplyRange && InRange(range, address)) return true;
  return false;
}

void TIPRangeList::Delete(int index) {
  // Later ranges move down by one after the erase, which matters to a caller that deletes in a
  // loop.
  if (index < 0 || index >= Count()) throw std::out_of_range("Argument außerhalb des Bereichs");
  items_.erase(items_.begin() + index);
}

} // namespace vesk::config
