#pragma once
// Conversions of the DTD enumerations to their keyword texts (base/qv_XML.Consts.h): each gives the
// text and true, or false with aText unchanged for a value outside its table. Any thread.

#include "base/qv_XML.Types.h"

#include <string>

namespace vesk::base {

bool DoctypeKeyWordToStr(Tqv_XML_Doctype_KeyWord aValue, std::string &aText);
bool ElementCategorieToStr(Tqv_XML_DTD_Element_Categorie aValue, std::string &aText);
bool AttributeTypeToStr(Tqv_XML_DTD_AttributeType aValue, std::string &aText);
bool AttributeValueToStr(Tqv_XML_DTD_AttributeValue aValue, std::string &aText);
bool EntityTypeToStr(Tqv_XML_DTD_Entity_Type aValue, std::string &aText);

} // namespace vesk::base
