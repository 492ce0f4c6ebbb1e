/*
 * Turns the parts of an XML document into text, with the layout decided by two formatters in a
 * class chain. A part's AsString calls the matching Format method here, and that method calls
 * AsString on the parts it contains, so a tree is written by the two sides calling each other.
 * Enumeration values become text patterns through the ToStr functions, and Format fills names and
 * values into them. Lists are joined with a separator behind each entry, and the surplus one is
 * cut off afterwards.
 */
#include "base/qv_XML.Formatters.h"

#include "base/Format.h"
#include "base/OXmlReadWrite.Helper.h"
#include "base/qv_XML.Procs.h"
#include "platform/TextEncoding.h"

namespace vesk::base {

namespace {

std::string escaped(const std::string &text, bool attributeValue) {
  return XMLEscape(text, attributeValue, TXMLCharacters::AsGiven);
}

enum class Ends { Both, Back };

// Cuts characters found in chars off the end, and with Ends::Both off the front too: "a, b, " with
// " ," gives "a, b".
std::string stripped(const std::string &text, std::string_view chars, Ends ends) {
  size_t first = 0, last = text.size();
  if (ends == Ends::Both)
    while (first < last && chars.find(text[first]) != std::string_view::npos)
      ++first;
  // Stopping at first keeps the length from going below zero: for " , " cut at both ends, first is
  // already 3, this loop does not run and the result is empty.
  while (last > first && chars.find(text[last - 1]) != std::string_view::npos)
    --last;
  return text.substr(first, last - first);
}

// Puts the separator behind each entry, the last one too: a and b with ", " give "a, b, ". The
// callers pass the result through stripped; an empty list gives an empty text.
std::string joined(const Iqv_XML_GenericListInterface_Native<std::string> &list,
                   const std::string &separator) {
  std::string text;
  for (auto e = list.GetEnumerator(); e->MoveNext();)
    text += e->Current() + separator;
  return text;
}

} // namespace

// --- custom formatter

std::string Tqv_XML_CustomFormatter::GetDocTypePattern() const {
  return "<!DOCTYPE %s [%s]>";
}

std::string Tqv_XML_CustomFormatter::FormatAttributes(const Iqv_XML_Attributes &aAttributes) const {
  std::string text;
  for (auto e = aAttributes.GetEnumerator(); e->MoveNext();) {
    const Tqv_XML_Attribute attribute = e->Current();
    text += attribute.Name + "=\"" + escaped(attribute.Value, true) + "\" ";
  }
  return platform::Trim(text);
}

std::string Tqv_XML_CustomFormatter::FormatHeader(const Iqv_XML_Header &aHeader) const {
  return "<?" + aHeader.GetHeaderType() + " " + FormatAttributes(*aHeader.GetAttributes()) + "?>";
}

std::string Tqv_XML_CustomFormatter::FormatNamespaces(const Iqv_XML_Namespaces &aNamespaces) const {
  std::string text;
  for (auto e = aNamespaces.GetEnumerator(); e->MoveNext();) {
    const Tqv_XML_Namespace ns = e->Current();
    // AddNameSpace stores a prefix with any blanks around it, so they are removed here: " x " is
    // written as xmlns:x. The stored name of the default namespace gives plain xmlns.
    const std::string prefix = platform::Trim(ns.NamespacePrefix);
    const std::string prefixPart = prefix == qv_XML_DefaultNamespacePrefix ? "" : ":" + prefix;
    text += "xmlns" + prefixPart + "=\"" + escaped(ns.URI, true) + "\" ";
  }
  return platform::Trim(text);
}

std::string Tqv_XML_CustomFormatter::FormatDTD_Element_Declaration(
    const Iqv_DTD_Element_Declaration &aDeclaration) const {
  std::string pattern;
  if (!ElementCategorieToStr(aDeclaration.GetCategory(), pattern)) return {};
  std::string model, suffix;
  switch (aDeclaration.GetContentModelType()) {
  case dtdcmtPCDATA:
    model = "#PCDATA";
    break;
  case dtdcmtElementOnly:
    model = stripped(joined(aDeclaration, ", "), " ,", Ends::Both);
    break;
  case dtdcmtMixed:
    model = stripped("#PCDATA, " + joined(aDeclaration, ", "), " ,", Ends::Back);
    suffix = "*";
    break;
  }
  return Format(pattern, {model}) + suffix;
}

std::string Tqv_XML_CustomFormatter::FormatDTD_Attribute_Declaration(
    const Iqv_DTD_Attribute_Declaration &aDeclaration) const {
  std::string typePattern, valuePattern;
  if (!AttributeTypeToStr(aDeclaration.GetAttributeType(), typePattern) ||
      !AttributeValueToStr(aDeclaration.GetAttributeValue(), valuePattern))
    return {};
  const std::string values = stripped(joined(aDeclaration, " | "), " |", Ends::Back);
  return Format("%s %s %s", {aDeclaration.GetAttributeName(), Format(typePattern, {values}),
                             Format(valuePattern, {aDeclaration.GetAttributeDefaultValue()})});
}

std::string Tqv_XML_CustomFormatter::FormatDTD_Element_Item(const Iqv_DTD_Element_Item &aItem) const {
  return Format("<!ELEMENT %s %s>", {aItem.GetElementName(), aItem.GetDeclaration()->AsString(*this)});
}

std::string Tqv_XML_CustomFormatter::FormatDTD_Attribute_Item(const Iqv_DTD_Attribute_Item &aItem) const {
  return Format("<!ATTLIST %s %s>", {aItem.GetElementName(), aItem.GetDeclaration()->AsString(*this)});
}

std::string Tqv_XML_CustomFormatter::FormatDTD_Entity_Item(const Iqv_DTD_Entity_Item &aItem) const {
  std::string typeText, text;
  if (EntityTypeToStr(aItem.GetEntityType(), typeText)) {
    // The inner Trim closes the gap when the type text is empty: name e and text v then give e
    // "v".
    text = platform::Trim(platform::Trim(aItem.GetEntityName()) + " " + typeText) + " \"" +
           aItem.GetTextOrURI() + "\"";
    // The percent sign goes into the argument, not into the pattern, where it would start a
    // placeholder.
    if (aItem.GetEntityType() == dtdetParameter) text = "% " + platform::Trim(text);
  }
  return Format("<!ENTITY %s>", {text});
}

std::string Tqv_XML_CustomFormatter::FormatDTD(const Iqv_XML_DocTypeDeclaration &) const {
  return {};
}

std::string Tqv_XML_CustomFormatter::FormatDTDItems(const Iqv_DTD_Item_List &) const {
  return {};
}

// --- pretty formatter

std::string Tqv_XML_PrettyFormatter::Indent(int64_t aLevel) const {
  // Computed in 64 bits, so level times setting does not overflow 32; level 2 with 4 blanks gives
  // 8. A zero or negative product gives no indent and stays away from the cast to size_t, which
  // would make a negative one huge.
  const int64_t blanks = aLevel * FLevelSpaces;
  return blanks > 0 ? std::string(static_cast<size_t>(blanks), ' ') : std::string();
}

std::string Tqv_XML_PrettyFormatter::GetDocTypePattern() const {
  return "<!DOCTYPE %s [\r\n%s\r\n]>";
}

std::string Tqv_XML_PrettyFormatter::FormatTag(const Iqv_XML_Element &aTag) const {
  // The depth comes from the element itself, not from the recursion: an element appended with Add
  // is indented by the level it already had.
  const int64_t level = aTag.GetLevel();
  const auto childs = aTag.GetChilds();
  const bool hasChilds = childs->GetCount() > 0;
  const std::string name = aTag.GetName(), value = aTag.GetValue();
  const std::string attributes = FormatAttributes(*aTag.GetAttributes());
  if (!hasChilds && value.empty())
    return Indent(level) + "<" + platform::Trim(name + " " + attributes) + "/>\r\n";

  // Trim at each step drops the blank left by a missing part, so a name without namespaces and
  // attributes stands alone between the brackets.
  const std::string nameAndNamespaces = platform::Trim(name + " " + FormatNamespaces(*aTag.GetNamespaces()));
  std::string text = Indent(level) + "<" + platform::Trim(nameAndNamespaces + " " + attributes) + ">";
  const std::string endTag = "</" + name + ">\r\n";
  // The text stays directly between the tags, since a line break or indent here would become part
  // of the value.
  if (!hasChilds) return text + escaped(value, false) + endTag;
  text += "\r\n";
  if (!value.empty()) text += Indent(level + 1) + escaped(value, false) + "\r\n";
  // Each child ends its own text with CR LF, so the end tag begins a new line at this element's
  // indent.
  return text + childs->AsString(*this) + Indent(level) + endTag;
}

std::string Tqv_XML_PrettyFormatter::FormatHeader(const Iqv_XML_Header &aHeader) const {
  std::string text = Tqv_XML_CustomFormatter::FormatHeader(aHeader);
  if (!text.empty()) text += "\r\n";
  return text;
}

std::string Tqv_XML_PrettyFormatter::FormatDTD(const Iqv_XML_DocTypeDeclaration &aDTD) const {
  // The declaration refers to its document weakly; when that is gone, the name is left out and the
  // final Trim removes the leading blank.
  const auto xml = aDTD.GetXML();
  std::string body = xml ? xml->GetRootElement()->GetName() : std::string();
  std::string keyword;
  if (aDTD.GetKeyword() != dtkwNone && DoctypeKeyWordToStr(aDTD.GetKeyword(), keyword)) {
    std::string external = keyword + " ";
    if (!aDTD.GetDTDName().empty()) external += "\"" + aDTD.GetDTDName() + "\" ";
    if (!aDTD.GetDTDLocation().empty()) external += "\"" + aDTD.GetDTDLocation() + "\" ";
    external = stripped(external, " \r\n", Ends::Both);
    if (!external.empty()) body += " " + external;
  }
  const std::string items = FormatDTDItems(*aDTD.GetItems());
  if (!items.empty()) body += " " + items;
  return Format("<!DOCTYPE %s>\r\n", {platform::Trim(body)});
}

std::string Tqv_XML_PrettyFormatter::FormatDTDItems(const Iqv_DTD_Item_List &aItems) const {
  std::string text;
  for (auto e = aItems.GetEnumerator(); e->MoveNext();)
    text += e->Current()->AsString(*this) + "\r\n";
  // Each item adds at least its CR LF, so an empty text means that the list had no items.
  return text.empty() ? std::string() : "[\r\n" + text + "]";
}

} // namespace vesk::base
