#pragma once
// Value types of the XML document model: the attribute and namespace records, the enumerations of
// the DTD declarations, and the mime-code mapper's error. Plain values; any thread.

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vesk::base {

struct Tqv_XML_Attribute {
  std::string Name;
  std::string Value;
  auto operator<=>(const Tqv_XML_Attribute &) const = default;
};

// The default namespace (no prefix) is stored under the prefix "*defaultNmspc*".
struct Tqv_XML_Namespace {
  std::string NamespacePrefix;
  std::string URI;
  auto operator<=>(const Tqv_XML_Namespace &) const = default;
};

inline constexpr const char *qv_XML_DefaultNamespacePrefix = "*defaultNmspc*";

enum Tqv_XML_Doctype_KeyWord : uint8_t { dtkwNone, dtkwSystem, dtkwPublic };
enum Tqv_XML_DTD_Element_Categorie : uint8_t { dtdecModel, dtdecAny, dtdecEmpty };
enum Tqv_XML_DTD_Element_ContentModelType : uint8_t { dtdcmtPCDATA, dtdcmtElementOnly, dtdcmtMixed };
enum Tqv_XML_DTD_AttributeType : uint8_t {
  dtdatCDATA,
  dtdatEnumeration,
  dtdatID,
  dtdatIDREF,
  dtdatIDREFS,
  dtdatNMTOKEN,
  dtdNMTOKENS,
  dtdatENTITY,
  dtdatENTITIES,
  dtdatNOTATION
};
enum Tqv_XML_DTD_AttributeValue : uint8_t { dtdavValue, dtdavREQUIRED, dtdavIMPLIED, dtdavFIXED };
enum Tqv_XML_DTD_Entity_Type : uint8_t { dtdetInternal, dtdetExternal, dtdetParameter };

// Raised by the mime-code mapper for an extension that was never registered.
class EInvalidMimeType : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace vesk::base
