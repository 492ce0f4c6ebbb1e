#pragma once
// Formatters of the XML document model (base/qv_XML.h): each part of a document hands itself to a
// formatter, which gives its text.
//
// Tqv_XML_CustomFormatter writes attributes, headers, namespace declarations and the DTD item
// declarations, and leaves the layout of elements (FormatTag) to a derived class; with it alone no
// DOCTYPE is written. Tqv_XML_PrettyFormatter writes one element per line, indented by a fixed number
// of blanks per level, with CR LF line ends, and the DOCTYPE with its bracketed item list.
//
// Texts and attribute values are escaped for "&", "<" and ">", attribute values also for the double
// quote; control characters that XML cannot hold become '?', all else stays as given
// (XMLEscape with TXMLCharacters::AsGiven, base/OXmlReadWrite.Helper.h). Texts inside DTD
// declarations are written as they are given. An enumeration value outside its keyword table makes
// the affected DTD text empty. Formatters keep only their settings: any number of documents, one
// thread at a time per document.

#include "base/qv_XML.Interfaces.h"

#include <cstdint>
#include <string>

namespace vesk::base {

class Tqv_XML_CustomFormatter : public Iqv_XML_ElementFormatter {
public:
  // "<!DOCTYPE %s [%s]>"; nothing writes with it.
  virtual std::string GetDocTypePattern() const;
  std::string FormatAttributes(const Iqv_XML_Attributes &aAttributes) const override;
  // "<?type attributes?>": one blank before "?>" when there are no attributes.
  std::string FormatHeader(const Iqv_XML_Header &aHeader) const override;
  std::string FormatNamespaces(const Iqv_XML_Namespaces &aNamespaces) const override;
  std::string FormatDTD_Element_Declaration(const Iqv_DTD_Element_Declaration &aDeclaration) const override;
  std::string
  FormatDTD_Attribute_Declaration(const Iqv_DTD_Attribute_Declaration &aDeclaration) const override;
  std::string FormatDTD_Element_Item(const Iqv_DTD_Element_Item &aItem) const override;
  std::string FormatDTD_Attribute_Item(const Iqv_DTD_Attribute_Item &aItem) const override;
  std::string FormatDTD_Entity_Item(const Iqv_DTD_Entity_Item &aItem) const override;
  // Empty: this formatter writes no DOCTYPE.
  std::string FormatDTD(const Iqv_XML_DocTypeDeclaration &aDTD) const override;
  std::string FormatDTDItems(const Iqv_DTD_Item_List &aItems) const override;
};

class Tqv_XML_PrettyFormatter : public Tqv_XML_CustomFormatter {
public:
  explicit Tqv_XML_PrettyFormatter(int32_t aLevelSpaces) : FLevelSpaces(aLevelSpaces) {}

  std::string GetDocTypePattern() const override;
  // An element without children and text is its empty-element tag, without namespace
  // declarations; a text without children stays on the start tag's line; a text with children
  // stands on its own line one level deeper, before the children.
  std::string FormatTag(const Iqv_XML_Element &aTag) const override;
  std::string FormatHeader(const Iqv_XML_Header &aHeader) const override;
  // "<!DOCTYPE", the root element's name, the keyword with the quoted name and location when there
  // is a keyword, the bracketed items, ">" and CR LF.
  std::string FormatDTD(const Iqv_XML_DocTypeDeclaration &aDTD) const override;
  // "[", CR LF, each item followed by CR LF, "]"; empty for no items.
  std::string FormatDTDItems(const Iqv_DTD_Item_List &aItems) const override;

private:
  std::string Indent(int64_t aLevel) const;

  int32_t FLevelSpaces;
};

} // namespace vesk::base
