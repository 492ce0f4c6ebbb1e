#pragma once
// The keyword tables of the DTD declarations: each enumeration value with its DTD text. Texts with
// "%s" are format patterns (base/Format.h): the category pattern takes the content model, the
// enumeration pattern the list of values, the value patterns the default value.

#include "base/qv_XML.Types.h"

#include <utility>

namespace vesk::base {

template <class E> using Tqv_XML_KeyWordEntry = std::pair<E, const char *>;

inline constexpr Tqv_XML_KeyWordEntry<Tqv_XML_Doctype_KeyWord> qv_XML_DoctypeKeyWords[] = {
    {dtkwNone, ""}, {dtkwSystem, "SYSTEM"}, {dtkwPublic, "PUBLIC"}};

inline constexpr Tqv_XML_KeyWordEntry<Tqv_XML_DTD_Element_Categorie> qv_XML_ElementCategories[] = {
    {dtdecModel, "(%s)"}, {dtdecAny, "ANY"}, {dtdecEmpty, "EMPTY"}};

inline constexpr Tqv_XML_KeyWordEntry<Tqv_XML_DTD_AttributeType> qv_XML_AttributeTypes[] = {
    {dtdatCDATA, "CDATA"},      {dtdatEnumeration, "(%s)"}, {dtdatID, "ID"},
    {dtdatIDREF, "IDREF"},      {dtdatIDREFS, "IDREFS"},    {dtdatNMTOKEN, "NMTOKEN"},
    {dtdNMTOKENS, "NMTOKENS"},  {dtdatENTITY, "ENTITY"},    {dtdatENTITIES, "ENTITIES"},
    {dtdatNOTATION, "NOTATION"}};

inline constexpr Tqv_XML_KeyWordEntry<Tqv_XML_DTD_AttributeValue> qv_XML_AttributeValues[] = {
    {dtdavValue, "\"%s\""},
    {dtdavREQUIRED, "#REQUIRED"},
    {dtdavIMPLIED, "#IMPLIED"},
    {dtdavFIXED, "#FIXED \"%s\""}};

inline constexpr Tqv_XML_KeyWordEntry<Tqv_XML_DTD_Entity_Type> qv_XML_EntityTypes[] = {
    {dtdetInternal, ""}, {dtdetExternal, "SYSTEM"}, {dtdetParameter, ""}};

} // namespace vesk::base
