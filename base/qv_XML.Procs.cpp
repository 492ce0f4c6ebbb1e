/*
 * Finds the keyword text for a DTD enumeration value by searching the table of its type; the five
 * public functions differ only in the table they hand to the shared template.
 */
#include "base/qv_XML.Procs.h"

#include "base/qv_XML.Consts.h"

namespace vesk::base {

namespace {

// Searches from the start, so the first entry with the key wins. The array length is deduced, so a
// longer table needs no change here.
template <class E, size_t N>
bool lookUp(const Tqv_XML_KeyWordEntry<E> (&table)[N], E value, std::string &text) {
  for (const auto &[key, keyword] : table)
    if (key == value) {
      text = keyword;
      return true;
    }
  return false;
}

} // namespace

bool DoctypeKeyWordToStr(Tqv_XML_Doctype_KeyWord aValue, std::string &aText) {
  return lookUp(qv_XML_DoctypeKeyWords, aValue, aText);
}
bool ElementCategorieToStr(Tqv_XML_DTD_Element_Categorie aValue, std::string &aText) {
  return lookUp(qv_XML_ElementCategories, aValue, aText);
}
bool AttributeTypeToStr(Tqv_XML_DTD_AttributeType aValue, std::string &aText) {
  return lookUp(qv_XML_AttributeTypes, aValue, aText);
}
bool AttributeValueToStr(Tqv_XML_DTD_AttributeValue aValue, std::string &aText) {
  return lookUp(qv_XML_AttributeValues, aValue, aText);
}
bool EntityTypeToStr(Tqv_XML_DTD_Entity_Type aValue, std::string &aText) {
  return lookUp(qv_XML_EntityTypes, aValue, aText);
}

} // namespace vesk::base
