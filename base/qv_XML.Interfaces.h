#pragma once
// The interfaces of the XML document model (base/qv_XML.h), its DTD items and its formatters
// (base/qv_XML.Formatters.h).
//
// Ownership: every object is held by std::shared_ptr. A document owns its mime-code mapper, header
// list, DOCTYPE declaration and root element; an element owns its attribute, namespace and child
// lists; a list owns its items. The references back to an owner (element and header list to their
// document, attribute and namespace lists to their element, child list to its parent, DOCTYPE
// declaration to its document) are weak, so the last outside reference to the document frees it all;
// a back reference whose owner is gone answers an empty pointer.
//
// The list objects are TInterfacedLists (base/qv_Generics.Collections.h): the Iqv_List operations
// and their errors are reached with std::dynamic_pointer_cast<Iqv_List<T>>(list); the DTD item list
// is an Iqv_List itself.
//
// Texts are UTF-8. A document is built and written on one thread.

#include "base/qv_Generics.Collections.h"
#include "base/qv_XML.Types.h"
#include "platform/Stream.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::base {

class Iqv_XML;
class Iqv_XML_Element;
class Iqv_XML_Header;
class Iqv_XML_Attributes;
class Iqv_XML_Namespaces;
class Iqv_XML_Child_Elements;
class Iqv_XML_Headers;
class Iqv_XML_DocTypeDeclaration;
class Iqv_XML_MimeCode_Mapper;
class Iqv_DTD_Custom_Item;
class Iqv_DTD_Item_List;
class Iqv_DTD_Element_Declaration;
class Iqv_DTD_Element_Item;
class Iqv_DTD_Attribute_Declaration;
class Iqv_DTD_Attribute_Item;
class Iqv_DTD_Entity_Item;

// Turns each part of the model into its text; every part renders itself by handing itself to one
// of these operations (AsString). Formatters keep no state besides their settings, so one formatter
// may render any number of documents.
class Iqv_XML_ElementFormatter {
public:
  virtual ~Iqv_XML_ElementFormatter() = default;
  virtual std::string FormatTag(const Iqv_XML_Element &aTag) const = 0;
  virtual std::string FormatAttributes(const Iqv_XML_Attributes &aAttributes) const = 0;
  virtual std::string FormatHeader(const Iqv_XML_Header &aHeader) const = 0;
  virtual std::string FormatNamespaces(const Iqv_XML_Namespaces &aNamespaces) const = 0;
  virtual std::string
  FormatDTD_Element_Declaration(const Iqv_DTD_Element_Declaration &aDeclaration) const = 0;
  virtual std::string
  FormatDTD_Attribute_Declaration(const Iqv_DTD_Attribute_Declaration &aDeclaration) const = 0;
  virtual std::string FormatDTD_Element_Item(const Iqv_DTD_Element_Item &aItem) const = 0;
  virtual std::string FormatDTD_Attribute_Item(const Iqv_DTD_Attribute_Item &aItem) const = 0;
  virtual std::string FormatDTD_Entity_Item(const Iqv_DTD_Entity_Item &aItem) const = 0;
  virtual std::string FormatDTD(const Iqv_XML_DocTypeDeclaration &aDTD) const = 0;
  virtual std::string FormatDTDItems(const Iqv_DTD_Item_List &aItems) const = 0;
};

template <class T> class Iqv_XML_GenericListInterface_Native {
public:
  virtual ~Iqv_XML_GenericListInterface_Native() = default;
  // Walks the live list. Requires: the enumerator does not outlive the list.
  virtual std::unique_ptr<TEnumerator<T>> GetEnumerator() const = 0;
};

template <class T> class Iqv_XML_GenericListInterface : public Iqv_XML_GenericListInterface_Native<T> {
public:
  virtual std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const = 0;
};

class Iqv_Base_XML_Element {
public:
  virtual ~Iqv_Base_XML_Element() = default;
};

// Elements and headers: both carry attributes.
class Iqv_Custom_XML_Element : public virtual Iqv_Base_XML_Element {
public:
  virtual std::shared_ptr<Iqv_XML_Attributes> GetAttributes() const = 0;
  virtual std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const = 0;
};

class Iqv_XML_Element : public virtual Iqv_Custom_XML_Element {
public:
  virtual std::shared_ptr<Iqv_XML_Namespaces> GetNamespaces() const = 0;
  virtual void SetName(const std::string &aName) = 0;
  virtual std::string GetName() const = 0;
  virtual void SetValue(const std::string &aValue) = 0;
  virtual std::string GetValue() const = 0;
  virtual std::shared_ptr<Iqv_XML_Child_Elements> GetChilds() const = 0;
  virtual int32_t GetLevel() const = 0;
  // Does not touch the children.
  virtual void SetLevel(int32_t aLevel) = 0;
  // A new element of this element's class and document, one level deeper, appended to the children.
  virtual std::shared_ptr<Iqv_XML_Element> AddChild(const std::string &aName, const std::string &aValue) = 0;
  // The text becomes the Base64 of the whole stream (from position 0, without line breaks); the
  // position is restored.
  virtual void ValueFromStream(platform::TStream &aStream) = 0;
  // Raises platform::EFOpenError when the file cannot be opened; the text is unchanged then.
  virtual void ValueFromFile(const std::filesystem::path &aFileName) = 0;
};

// A processing instruction such as <?xml version="1.0"?>.
class Iqv_XML_Header : public virtual Iqv_Custom_XML_Element {
public:
  virtual std::string GetHeaderType() const = 0;
  virtual void SetHeaderType(const std::string &aHeaderType) = 0;
};

class Iqv_XML_Attributes : public Iqv_XML_GenericListInterface<Tqv_XML_Attribute> {
public:
  virtual std::shared_ptr<Iqv_Custom_XML_Element> GetXML_Element() const = 0;
  // Replaces the value in place when an attribute of exactly that name (case-sensitive) exists.
  virtual void AddAttribute(const std::string &aName, const std::string &aValue) = 0;
  virtual bool TryGetAttribute(const std::string &aName, Tqv_XML_Attribute &aAttribute) const = 0;
};

class Iqv_XML_Namespaces : public Iqv_XML_GenericListInterface<Tqv_XML_Namespace> {
public:
  virtual std::shared_ptr<Iqv_Custom_XML_Element> GetXML_Element() const = 0;
  // An empty or blank prefix declares the default namespace; an existing prefix gets the new URI.
  virtual void AddNameSpace(const std::string &aURI, const std::string &aNamespacePrefix) = 0;
  // Compares the stored prefix exactly: the default namespace is found as "*defaultNmspc*".
  virtual bool TryGetNamespace(const std::string &aNamespacePrefix, Tqv_XML_Namespace &aNamespace) const = 0;
};

class Iqv_XML_Child_Elements : public Iqv_XML_GenericListInterface<std::shared_ptr<Iqv_XML_Element>> {
public:
  virtual int GetCount() const = 0;
  // Appends an element as it is: its level stays what it was.
  virtual int Add(const std::shared_ptr<Iqv_XML_Element> &Value) = 0;
};

class Iqv_XML_Headers : public Iqv_XML_GenericListInterface<std::shared_ptr<Iqv_XML_Header>> {
public:
  virtual std::shared_ptr<Iqv_XML_Header> AddHeader(const std::string &aHeaderType) = 0;
};

class Iqv_XML : public virtual Iqv_Base_XML_Element {
public:
  virtual std::shared_ptr<Iqv_XML_DocTypeDeclaration> GetDTD() const = 0;
  virtual std::shared_ptr<Iqv_XML_Headers> GetHeaders() const = 0;
  virtual std::shared_ptr<Iqv_XML_Element> GetRootElement() const = 0;
  // Headers, DOCTYPE (only with DTD items) and root element, joined without separators.
  virtual std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const = 0;
  virtual std::shared_ptr<Iqv_XML_MimeCode_Mapper> GetMimeCodeMapper() const = 0;
  // Writes the text from the stream's position: every line ended by CR LF (the last one too),
  // Windows-1252 ("?" for what it cannot hold), no byte-order mark; an XML declaration at the start
  // names that encoding (encoding="windows-1252"). The whole text is built first,
  // so a formatter error leaves the stream untouched.
  virtual void SaveToStream(platform::TStream &aStream, const Iqv_XML_ElementFormatter &aFormatter) const = 0;
  // The same bytes written atomically: a failed write raises platform::EWriteError and leaves the
  // older file as it was.
  virtual void SaveToFile(const std::filesystem::path &aFileName,
                          const Iqv_XML_ElementFormatter &aFormatter) const = 0;
};

// DTD items: element, attribute-list and entity declarations.
class Iqv_DTD_Custom_Item {
public:
  virtual ~Iqv_DTD_Custom_Item() = default;
  virtual std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const = 0;
};

class Iqv_DTD_Item_List : public virtual Iqv_List<std::shared_ptr<Iqv_DTD_Custom_Item>> {
public:
  virtual std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const = 0;
};

// The content model of an element declaration: a category, a model type and the element names.
class Iqv_DTD_Element_Declaration : public Iqv_XML_GenericListInterface_Native<std::string> {
public:
  virtual Tqv_XML_DTD_Element_Categorie GetCategory() const = 0;
  virtual void SetCategory(Tqv_XML_DTD_Element_Categorie aCategory) = 0;
  virtual Tqv_XML_DTD_Element_ContentModelType GetContentModelType() const = 0;
  virtual std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const = 0;
  virtual void AddElements(const std::vector<std::string> &aElementNames) = 0;
  // Adds nothing for a name already held (exactly) or for "#PCDATA" in any case and with blanks
  // around it: the content-model type covers it.
  virtual void AddElement(const std::string &aElementName) = 0;
  virtual void SetContentModelType(Tqv_XML_DTD_Element_ContentModelType aContentModelType) = 0;
};

class Iqv_DTD_Element_Item : public Iqv_DTD_Custom_Item {
public:
  virtual std::string GetElementName() const = 0;
  virtual void SetElementName(const std::string &aElementName) = 0;
  virtual std::shared_ptr<Iqv_DTD_Element_Declaration> GetDeclaration() const = 0;
};

// One attribute of an attribute-list declaration; the list holds the enumeration values.
class Iqv_DTD_Attribute_Declaration : public Iqv_XML_GenericListInterface_Native<std::string> {
public:
  virtual Tqv_XML_DTD_AttributeValue GetAttributeValue() const = 0;
  virtual void SetAttributeValue(Tqv_XML_DTD_AttributeValue aAttributeValue) = 0;
  virtual std::string GetAttributeDefaultValue() const = 0;
  virtual void SetAttributeDefaultValue(const std::string &aDefaultValue) = 0;
  virtual Tqv_XML_DTD_AttributeType GetAttributeType() const = 0;
  virtual void SetAttributeType(Tqv_XML_DTD_AttributeType aAttributeType) = 0;
  virtual std::string GetAttributeName() const = 0;
  virtual void SetAttributeName(const std::string &aAttributeName) = 0;
  // Duplicates are kept.
  virtual void AddEnumerationValue(const std::string &aEnumerationValue) = 0;
  virtual void AddEnumerationValues(const std::vector<std::string> &aEnumerationValues) = 0;
  virtual std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const = 0;
};

class Iqv_DTD_Attribute_Item : public Iqv_DTD_Custom_Item {
public:
  virtual std::string GetElementName() const = 0;
  virtual void SetElementName(const std::string &aElementName) = 0;
  virtual std::shared_ptr<Iqv_DTD_Attribute_Declaration> GetDeclaration() const = 0;
};

class Iqv_DTD_Entity_Item : public Iqv_DTD_Custom_Item {
public:
  virtual std::string GetEntityName() const = 0;
  virtual void SetEntityName(const std::string &aEntityName) = 0;
  virtual std::string GetTextOrURI() const = 0;
  virtual void SetTextOrURI(const std::string &aTextOrURI) = 0;
  virtual Tqv_XML_DTD_Entity_Type GetEntityType() const = 0;
  virtual void SetEntityType(Tqv_XML_DTD_Entity_Type aEntityType) = 0;
};

// The DOCTYPE declaration of a document; written only when it holds items.
class Iqv_XML_DocTypeDeclaration {
public:
  virtual ~Iqv_XML_DocTypeDeclaration() = default;
  virtual std::shared_ptr<Iqv_DTD_Item_List> GetItems() const = 0;
  virtual std::shared_ptr<Iqv_XML> GetXML() const = 0;
  virtual Tqv_XML_Doctype_KeyWord GetKeyword() const = 0;
  virtual void SetKeyword(Tqv_XML_Doctype_KeyWord aKeyword) = 0;
  virtual std::string GetDTDName() const = 0;
  virtual void SetDTDName(const std::string &aDTDName) = 0;
  virtual std::string GetDTDLocation() const = 0;
  virtual void SetDTDLocation(const std::string &aDTDLocation) = 0;
  virtual std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const = 0;
  virtual std::shared_ptr<Iqv_DTD_Element_Item> AddElementDefinition(const std::string &aElementName) = 0;
  virtual std::shared_ptr<Iqv_DTD_Attribute_Item>
  AddAttributeDefinition(const std::string &aElementName, const std::string &aAttributeName) = 0;
  virtual std::shared_ptr<Iqv_DTD_Entity_Item> AddEntityDefinition(const std::string &aEntityName) = 0;
};

// Maps file extensions (lower case, dot included) to mime codes (lower case, trimmed).
class Iqv_XML_MimeCode_Mapper {
public:
  virtual ~Iqv_XML_MimeCode_Mapper() = default;
  // Exact, case-sensitive comparison with the registered codes.
  virtual bool IsValidMimeCode(const std::string &aMimeCode) const = 0;
  // Raises EInvalidMimeType "Nicht unterstützter MIME-Type! (<extension>)" for an extension never
  // registered.
  virtual std::string GetMimeCode(const std::string &aFileName) const = 0;
  virtual void RegisterMimeCode(const std::string &aFileName, const std::string &aMimeCode) = 0;
};

} // namespace vesk::base
