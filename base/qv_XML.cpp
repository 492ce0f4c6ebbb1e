/*
 * Builds the tree of an XML document in memory, renders it through a formatter and writes it as
 * Windows-1252. Objects that hand a weak reference to themselves to their parts are set up in two
 * steps: first a shared_ptr takes the new object, then AfterConstruction or Initialize creates the
 * parts, since shared_from_this needs that owner. For output, each AsString passes its object to
 * the formatter or joins the texts of its items; SaveToStream then adjusts line ends and the
 * declared encoding and converts the bytes, and SaveToFile runs through SaveToStream.
 */
#include "base/qv_XML.h"

#include "base/Format.h"
#include "base/qv_Stream_Helper.h"
#include "base/qv_StringHelpers_Unit.h"
#include "platform/TextEncoding.h"

namespace vesk::base {

namespace {

// From the last dot of the name's last part on, the dot included; empty when that part has none.
// Client names may separate folders by either slash.
std::string extensionOf(const std::string &fileName) {
  // Looking for dots and slashes together tells at once whether the last dot belongs to the last
  // part: "a.b/c" stops at the slash and has no extension, "x/p.tar.gz" gives ".gz", and a bare
  // ".pdf" gives itself.
  const size_t dot = fileName.find_last_of("./\\");
  if (dot == std::string::npos || fileName[dot] != '.') return {};
  return fileName.substr(dot);
}

template <class List> std::string concatenated(const List &list, const Iqv_XML_ElementFormatter &formatter) {
  std::string text;
  for (auto e = list.GetEnumerator(); e->MoveNext();)
    text += e->Current()->AsString(formatter);
  return text;
}

// The first record whose key (exact comparison) is the given one: replaced in place, or else added.
template <class T> void replaceOrAdd(TInterfacedList<T> &list, std::string T::*key, const T &record) {
  // Goes by index because SetItem needs the position; the replaced record keeps its place in the
  // list, and so in the written text.
  for (int i = 0; i < list.GetCount(); ++i)
    if (list.GetItem(i).*key == record.*key) {
      list.SetItem(i, record);
      return;
    }
  list.Add(record);
}

template <class T>
bool tryGet(const TInterfacedList<T> &list, std::string T::*key, const std::string &wanted, T &record) {
  for (const T &item : list)
    if (item.*key == wanted) {
      record = item;
      return true;
    }
  return false;
}

} // namespace

// --- elements and headers

void Tqv_XML_CustomElement::AfterConstruction() {
  // Needs a shared_ptr that already owns this object, so it cannot move into the constructor. The
  // list gets a weak reference, otherwise element and list would keep each other alive.
  FAttributes = NewInterfaced<Tqv_XML_Attributes>(std::weak_ptr<Iqv_Custom_XML_Element>(shared_from_this()));
}

std::shared_ptr<Tqv_XML_Header> Tqv_XML_Header::Create(std::weak_ptr<Iqv_XML> aXML,
                                                       const std::string &aHeaderType) {
  return Constructed(new Tqv_XML_Header(std::move(aXML), aHeaderType));
}

std::string Tqv_XML_Header::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return aFormatter.FormatHeader(*this);
}

std::shared_ptr<Tqv_Custom_XML_Element> Tqv_Custom_XML_Element::Create(std::weak_ptr<Iqv_XML> aXML,
                                                                       const std::string &aName,
                                                                       const std::string &aValue) {
  return Constructed(new Tqv_Custom_XML_Element(std::move(aXML), aName, aValue));
}

void Tqv_Custom_XML_Element::AfterConstruction() {
  Tqv_XML_CustomElement::AfterConstruction();
  const auto self = std::static_pointer_cast<Tqv_Custom_XML_Element>(shared_from_this());
  FChild_Elements = NewInterfaced<Tqv_XML_Child_Elements>(std::weak_ptr<Iqv_XML_Element>(self));
  FNamespaces = NewInterfaced<Tqv_XML_Namespaces>(std::weak_ptr<Iqv_Custom_XML_Element>(self));
}

std::string Tqv_Custom_XML_Element::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return aFormatter.FormatTag(*this);
}

std::shared_ptr<Iqv_XML_Element> Tqv_Custom_XML_Element::NewElement(const std::string &aName,
                                                                    const std::string &aValue) const {
  return Create(FXML, aName, aValue);
}

std::shared_ptr<Iqv_XML_Element> Tqv_Custom_XML_Element::AddChild(const std::string &aName,
                                                                  const std::string &aValue) {
  auto child = NewElement(aName, aValue);
  // Taken from the level at this moment: a parent at level 2 gives 3, and a later SetLevel on the
  // parent leaves the child at 3.
  child->SetLevel(FLevel + 1);
  FChild_Elements->Add(child);
  return child;
}

void Tqv_Custom_XML_Element::ValueFromStream(platform::TStream &aStream) {
  // Assigned after the whole stream is encoded, so an error while reading leaves the old text in
  // place.
  FValue = StreamToBase64Text(aStream);
}

void Tqv_Custom_XML_Element::ValueFromFile(const std::filesystem::path &aFileName) {
  platform::TFileStream file(aFileName, platform::FileMode::OpenRead);
  ValueFromStream(file);
}

// --- lists

std::string Tqv_XML_Attributes::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return aFormatter.FormatAttributes(*this);
}

void Tqv_XML_Attributes::AddAttribute(const std::string &aName, const std::string &aValue) {
  replaceOrAdd(*this, &Tqv_XML_Attribute::Name, {aName, aValue});
}

bool Tqv_XML_Attributes::TryGetAttribute(const std::string &aName, Tqv_XML_Attribute &aAttribute) const {
  return tryGet(*this, &Tqv_XML_Attribute::Name, aName, aAttribute);
}

std::string Tqv_XML_Namespaces::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return aFormatter.FormatNamespaces(*this);
}

void Tqv_XML_Namespaces::AddNameSpace(const std::string &aURI, const std::string &aNamespacePrefix) {
  // Trim decides here whether the prefix is blank and nothing more: a prefix with other characters
  // is stored with its blanks, and TryGetNamespace has to be given the same text.
  const std::string key =
      platform::Trim(aNamespacePrefix).empty() ? qv_XML_DefaultNamespacePrefix : aNamespacePrefix;
  replaceOrAdd(*this, &Tqv_XML_Namespace::NamespacePrefix, {key, aURI});
}

bool Tqv_XML_Namespaces::TryGetNamespace(const std::string &aNamespacePrefix,
                                         Tqv_XML_Namespace &aNamespace) const {
  return tryGet(*this, &Tqv_XML_Namespace::NamespacePrefix, aNamespacePrefix, aNamespace);
}

std::string Tqv_XML_Child_Elements::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return concatenated(*this, aFormatter);
}

std::string Tqv_XML_Headers::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return concatenated(*this, aFormatter);
}

// The returned header is the one in the list, so attributes added to it later are written. An XML
// declaration has to be the first header added, because SaveToStream looks for it at the start of
// the text.
std::shared_ptr<Iqv_XML_Header> Tqv_XML_Headers::AddHeader(const std::string &aHeaderType) {
  auto header = Tqv_XML_Header::Create(FXML, aHeaderType);
  Add(header);
  return header;
}

// --- DTD

std::string Tqv_DTD_Custom_Item_List::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return aFormatter.FormatDTDItems(*this);
}

std::string Tqv_DTD_Element_Declaration::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return aFormatter.FormatDTD_Element_Declaration(*this);
}

void Tqv_DTD_Element_Declaration::AddElements(const std::vector<std::string> &aElementNames) {
  for (const auto &name : aElementNames)
    AddElement(name);
}

void Tqv_DTD_Element_Declaration::AddElement(const std::string &aElementName) {
  // FormatDTD_Element_Declaration writes #PCDATA itself from the content-model type, so a stored
  // one would be repeated in a mixed model.
  if (Contains(aElementName) || UpperCase(platform::Trim(aElementName)) == "#PCDATA") return;
  Add(aElementName);
}

std::string Tqv_DTD_Element_Item::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return aFormatter.FormatDTD_Element_Item(*this);
}

void Tqv_DTD_Attribute_Declaration::AddEnumerationValues(const std::vector<std::string> &aEnumerationValues) {
  for (const auto &value : aEnumerationValues)
    AddEnumerationValue(value);
}

std::string Tqv_DTD_Attribute_Declaration::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return aFormatter.FormatDTD_Attribute_Declaration(*this);
}

std::string Tqv_DTD_Attribute_Item::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return aFormatter.FormatDTD_Attribute_Item(*this);
}

std::string Tqv_DTD_Entity_Item::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  return aFormatter.FormatDTD_Entity_Item(*this);
}

// The item list needs no reference to its owner, so it can be made in the constructor, without the
// second step that elements need.
Tqv_XML_DocTypeDeclaration::Tqv_XML_DocTypeDeclaration(std::weak_ptr<Iqv_XML> aXML)
    : FXML(std::move(aXML)), FItems(NewInterfaced<Tqv_DTD_Custom_Item_List>()) {}

std::string Tqv_XML_DocTypeDeclaration::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  if (FItems->GetCount() == 0) return {};
  return aFormatter.FormatDTD(*this);
}

std::shared_ptr<Iqv_DTD_Element_Item>
Tqv_XML_DocTypeDeclaration::AddElementDefinition(const std::string &aElementName) {
  // List and caller share the item, so its declaration can be filled in after this call. Repeated
  // calls for one element add further items.
  auto item = std::make_shared<Tqv_DTD_Element_Item>(aElementName);
  FItems->Add(item);
  return item;
}

std::shared_ptr<Iqv_DTD_Attribute_Item>
Tqv_XML_DocTypeDeclaration::AddAttributeDefinition(const std::string &aElementName,
                                                   const std::string &aAttributeName) {
  auto item = std::make_shared<Tqv_DTD_Attribute_Item>(aElementName);
  item->GetDeclaration()->SetAttributeName(aAttributeName);
  FItems->Add(item);
  return item;
}

std::shared_ptr<Iqv_DTD_Entity_Item>
Tqv_XML_DocTypeDeclaration::AddEntityDefinition(const std::string &aEntityName) {
  auto item = std::make_shared<Tqv_DTD_Entity_Item>(aEntityName);
  FItems->Add(item);
  return item;
}

// --- mime codes

std::string Tqv_Custom_XML::TMimeCodeMapper::GetMimeCode(const std::string &aFileName) const {
  // "Report.PDF" is looked up as ".pdf". A name without an extension uses the empty key, which is
  // found if such a name was registered.
  const std::string key = platform::AsciiLower(extensionOf(aFileName));
  std::string code;
  if (!TryGetValue(key, code)) throw EInvalidMimeType(Format("Nicht unterstützter MIME-Type! (%s)", {key}));
  return code;
}

void Tqv_Custom_XML::TMimeCodeMapper::RegisterMimeCode(const std::string &aFileName,
                                                       const std::string &aMimeCode) {
  // The extension needs its dot: "x.PDF" and ".pdf" both set ".pdf", while "pdf" sets the empty
  // key. A second call for the same extension replaces the code.
  AddOrSetValue(platform::AsciiLower(extensionOf(aFileName)),
                platform::Trim(platform::AsciiLower(aMimeCode)));
}

// --- document

std::shared_ptr<Tqv_Custom_XML> Tqv_Custom_XML::Create(const std::string &aRootElementName,
                                                       const std::string &aRootElementText) {
  std::shared_ptr<Tqv_Custom_XML> xml(new Tqv_Custom_XML());
  // Runs once xml owns the object; before that, shared_from_this in Initialize would throw
  // std::bad_weak_ptr.
  xml->Initialize(aRootElementName, aRootElementText);
  return xml;
}

void Tqv_Custom_XML::Initialize(const std::string &aRootElementName, const std::string &aRootElementText) {
  const std::weak_ptr<Iqv_XML> self = std::static_pointer_cast<Iqv_XML>(shared_from_this());
  FRootElement = NewRootElement(aRootElementName, aRootElementText);
  FMimeCodeMapper = NewInterfaced<TMimeCodeMapper>();
  FHeaders = NewInterfaced<Tqv_XML_Headers>(self);
  FDTD = std::make_shared<Tqv_XML_DocTypeDeclaration>(self);
}

std::shared_ptr<Iqv_XML_Element> Tqv_Custom_XML::NewRootElement(const std::string &aName,
                                                                const std::string &aText) {
  return Tqv_Custom_XML_Element::Create(std::static_pointer_cast<Iqv_XML>(shared_from_this()), aName, aText);
}

std::string Tqv_Custom_XML::AsString(const Iqv_XML_ElementFormatter &aFormatter) const {
  // XML requires this order: the declaration first, and the DOCTYPE before the root element.
  return FHeaders->AsString(aFormatter) + FDTD->AsString(aFormatter) + FRootElement->AsString(aFormatter);
}

namespace {

// The XML declaration at the start of a text names the encoding the bytes are written in: an
// encoding it gives is replaced, a missing one follows the version.
std::string declaringEncoding(const std::string &text, const std::string &encoding) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // Position 5 is read after the length test. It must be blank, so that an xml-stylesheet
  // instruction is not taken for the declaration.
  if (text.rfind("<?xml", 0) != 0 || text.size() < 6 || !blank(text[5])) return text;
  const size_t end = text.find("?>");
  if (end == std::string::npos) return text;
  const std::string value = "\"" + encoding + "\"";
  size_t versionEnd = std::string::npos;
  // Each round reads one name=value pair and leaves i behind its closing quote; a pair that cannot
  // be read returns the text unchanged.
  for (size_t i = 5; i < end;) {
    while (i < end && blank(text[i]))
      ++i;
    const size_t nameStart = i;
    while (i < end && !blank(text[i]) && text[i] != '=')
      ++i;
    const std::string name = text.substr(nameStart, i - nameStart);
    while (i < end && blank(text[i]))
      ++i;
    if (name.empty() || i >= end || text[i] != '=') return text; // not a declaration we can read
    ++i;
    while (i < end && blank(text[i]))
      ++i;
    if (i >= end || (text[i] != '"' && text[i] != '\'')) return text;
    const size_t valueStart = i;
    const size_t valueEnd = text.find(text[i], i + 1);
    if (valueEnd == std::string::npos || valueEnd >= end) return text;
    i = valueEnd + 1;
    // Replaces the value with its quotes and keeps the rest: encoding='UTF-8' becomes
    // encoding="windows-1252".
    if (name == "encoding") return text.substr(0, valueStart) + value + text.substr(i);
    if (name == "version") versionEnd = i;
  }
  if (versionEnd == std::string::npos) return text;
  // version="1.0" becomes version="1.0" encoding="windows-1252"; a standalone after the version
  // ends up behind the encoding, the order XML requires.
  return text.substr(0, versionEnd) + " encoding=" + value + text.substr(versionEnd);
}

} // namespace

void Tqv_Custom_XML::SaveToStream(platform::TStream &aStream,
                                  const Iqv_XML_ElementFormatter &aFormatter) const {
  // The name given here and the conversion around it belong together: a change to one needs the
  // same change to the other, or the text would declare an encoding it is not in.
  aStream.WriteString(
      platform::Utf8ToCp1252(declaringEncoding(TextWithCrLfLines(AsString(aFormatter)), "windows-1252")));
}

void Tqv_Custom_XML::SaveToFile(const std::filesystem::path &aFileName,
                                const Iqv_XML_ElementFormatter &aFormatter) const {
  platform::TMemoryStream bytes;
  // Everything is rendered into memory first, so an error in the formatter comes before the file
  // is touched.
  SaveToStream(bytes, aFormatter);
  platform::WriteFileAtomic(aFileName, bytes.DataString());
}

std::shared_ptr<Tqv_XML> Tqv_XML::Create(const std::string &aRootElementName,
                                         const std::string &aRootElementText) {
  // Create of the base class would make a Tqv_Custom_XML, so this class repeats the two steps with
  // its own type.
  std::shared_ptr<Tqv_XML> xml(new Tqv_XML());
  xml->Initialize(aRootElementName, aRootElementText);
  return xml;
}

} // namespace vesk::base
