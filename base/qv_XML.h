/*
 * Holds an XML document in memory as a tree of objects and renders it to text. The document owns
 * its headers, DOCTYPE declaration, root element and mime-code mapper through shared_ptr, and an
 * element owns its attributes, namespaces and children in the same way. Pointers back to an owner
 * are weak, so no cycle keeps a dropped document alive, and code that locks one has to expect an
 * empty result. Each part that appears in the text has an AsString taking the formatter, so one
 * formatter can serve the whole tree. Setters store one value and touch no other field, so related
 * settings are made one by one.
 */
#pragma once
// The product's own XML document writer: a document built in memory through the interfaces of
// base/qv_XML.Interfaces.h (headers, a DOCTYPE declaration with DTD items, a mime-code mapper and one
// root element with attributes, namespaces, children and text) and turned into text by a formatter
// (base/qv_XML.Formatters.h). There is no parser: documents are read with base/OXmlPDOM.Helper.h.
//
//   auto xml = Tqv_XML::Create("Root", "");
//   xml->GetHeaders()->AddHeader("xml")->GetAttributes()->AddAttribute("version", "1.0");
//   xml->GetRootElement()->AddChild("Item", "text");
//   xml->SaveToStream(stream, Tqv_XML_PrettyFormatter(2));
//
// Objects come from the Create functions (elements and headers through their document, lists
// through NewInterfaced), never from their constructors alone: the lists that point back to their
// owner are made once the owner is held by a shared_ptr. Ownership and threads: see
// base/qv_XML.Interfaces.h. Rendering does not change a document.

#include "base/qv_XML.Interfaces.h"

#include <memory>
#include <string>

namespace vesk::base {

// Base of elements and headers.
class Tqv_XML_CustomElement : public virtual Iqv_Custom_XML_Element,
                              public std::enable_shared_from_this<Tqv_XML_CustomElement> {
public:
  std::shared_ptr<Iqv_XML_Attributes> GetAttributes() const override { return FAttributes; }
  // The document; empty once the document is gone.
  std::shared_ptr<Iqv_XML> XML() const { return FXML.lock(); }

protected:
  // No list can be made here: a list needs a weak pointer to this element, and weak_from_this()
  // stays empty until a shared_ptr owns the object.
  explicit Tqv_XML_CustomElement(std::weak_ptr<Iqv_XML> aXML) : FXML(std::move(aXML)) {}
  // Makes the lists that refer back to this element; runs once, right after construction.
  virtual void AfterConstruction();
  // Takes ownership of a pointer fresh from new, so an object may be passed once. If
  // AfterConstruction throws, the shared_ptr frees the element.
  template <class C> static std::shared_ptr<C> Constructed(C *aElement) {
    // Creating this shared_ptr also fills the weak pointer inside enable_shared_from_this, so it
    // has to come before AfterConstruction.
    std::shared_ptr<C> element(aElement);
    // The cast to the base is needed for access: where C overrides AfterConstruction as a
    // protected method, a direct call through C would not compile here.
    static_cast<Tqv_XML_CustomElement &>(*element).AfterConstruction(); // dispatches to C's
    return element;
  }

  // Weak, because the document owns its headers and its root element; a strong pointer would close
  // a cycle and none of them would ever be freed.
  std::weak_ptr<Iqv_XML> FXML;
  // Null until AfterConstruction has run, so a derived constructor must not use it.
  std::shared_ptr<Iqv_XML_Attributes> FAttributes;
};

// A type name plus the attributes inherited from the base. A header has no text, namespaces or
// children.
class Tqv_XML_Header : public Tqv_XML_CustomElement, public virtual Iqv_XML_Header {
public:
  static std::shared_ptr<Tqv_XML_Header> Create(std::weak_ptr<Iqv_XML> aXML, const std::string &aHeaderType);

  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  std::string GetHeaderType() const override { return FHeaderType; }
  // Replaces the type alone; attributes already added stay.
  void SetHeaderType(const std::string &aHeaderType) override { FHeaderType = aHeaderType; }

protected:
  // Protected, so callers have to use Create and receive a header that a shared_ptr already owns.
  // std::make_shared could not reach this constructor either.
  Tqv_XML_Header(std::weak_ptr<Iqv_XML> aXML, std::string aHeaderType)
      : Tqv_XML_CustomElement(std::move(aXML)), FHeaderType(std::move(aHeaderType)) {}

private:
  std::string FHeaderType;
};

// An element with a name, one text and lists for namespaces and children. Text and children are
// kept apart, so a position of text between two children can't be expressed.
class Tqv_Custom_XML_Element : public Tqv_XML_CustomElement, public virtual Iqv_XML_Element {
public:
  // Level 0.
  static std::shared_ptr<Tqv_Custom_XML_Element> Create(std::weak_ptr<Iqv_XML> aXML, const std::string &aName,
                                                        const std::string &aValue);

  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  std::shared_ptr<Iqv_XML_Namespaces> GetNamespaces() const override { return FNamespaces; }
  // Stored as given: whether it is a legal XML name is not checked at this point.
  void SetName(const std::string &aName) override { FName = aName; }
  std::string GetName() const override { return FName; }
  void SetValue(const std::string &aValue) override { FValue = aValue; }
  std::string GetValue() const override { return FValue; }
  std::shared_ptr<Iqv_XML_Child_Elements> GetChilds() const override { return FChild_Elements; }
  int32_t GetLevel() const override { return FLevel; }
  // Changes this element alone. If an element at level 1 with children at level 2 is set to level
  // 3, the children still say 2 until they are set too.
  void SetLevel(int32_t aLevel) override { FLevel = aLevel; }
  std::shared_ptr<Iqv_XML_Element> AddChild(const std::string &aName, const std::string &aValue) override;
  void ValueFromStream(platform::TStream &aStream) override;
  void ValueFromFile(const std::filesystem::path &aFileName) override;

protected:
  // Moves the strings in and leaves the lists null; AfterConstruction does the rest.
  Tqv_Custom_XML_Element(std::weak_ptr<Iqv_XML> aXML, std::string aName, std::string aValue)
      : Tqv_XML_CustomElement(std::move(aXML)), FName(std::move(aName)), FValue(std::move(aValue)) {}
  // Runs when weak_from_this() is already valid, so the lists can be given this element as their
  // owner. FChild_Elements and FNamespaces are null before it.
  void AfterConstruction() override;
  // A new element of this element's own class in the same document, for AddChild.
  virtual std::shared_ptr<Iqv_XML_Element> NewElement(const std::string &aName,
                                                      const std::string &aValue) const;

private:
  // Strong towards the children, while the list's pointer to this element is weak; reversing the
  // two would free the children or leak the tree.
  std::shared_ptr<Iqv_XML_Child_Elements> FChild_Elements;
  std::shared_ptr<Iqv_XML_Namespaces> FNamespaces;
  std::string FName;
  std::string FValue;
  // A stored number, not one worked out from the position in the tree, so it is right only as long
  // as whoever moves an element also sets it.
  int32_t FLevel = 0;
};

// A counted list that also answers one of the model's list interfaces.
template <class T, class I> class Tqv_XML_List : public TInterfacedList<T>, public I {
public:
  // Gives the interface and the counted list one common implementation. The call has to be
  // qualified: without TInterfacedList<T>:: it would call this method again, without end.
  std::unique_ptr<TEnumerator<T>> GetEnumerator() const override {
    return TInterfacedList<T>::GetEnumerator();
  }
};

// The attributes or the namespaces of one element.
template <class T, class I> class Tqv_XML_ElementList : public Tqv_XML_List<T, I> {
public:
  // Needs an element that a shared_ptr already holds; a weak pointer taken earlier would be empty
  // for good.
  explicit Tqv_XML_ElementList(std::weak_ptr<Iqv_Custom_XML_Element> aXML_Element)
      : FXML_Element(std::move(aXML_Element)) {}
  // A caller may keep the list longer than its element. The entries then remain readable, but this
  // returns an empty pointer.
  std::shared_ptr<Iqv_Custom_XML_Element> GetXML_Element() const override { return FXML_Element.lock(); }

private:
  // Weak, because the element holds this list by shared_ptr.
  std::weak_ptr<Iqv_Custom_XML_Element> FXML_Element;
};

class Tqv_XML_Attributes : public Tqv_XML_ElementList<Tqv_XML_Attribute, Iqv_XML_Attributes> {
public:
  using Tqv_XML_ElementList::Tqv_XML_ElementList;
  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  void AddAttribute(const std::string &aName, const std::string &aValue) override;
  bool TryGetAttribute(const std::string &aName, Tqv_XML_Attribute &aAttribute) const override;
};

class Tqv_XML_Namespaces : public Tqv_XML_ElementList<Tqv_XML_Namespace, Iqv_XML_Namespaces> {
public:
  using Tqv_XML_ElementList::Tqv_XML_ElementList;
  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  // The URI comes first and the prefix second, while TryGetNamespace searches by the prefix. Both
  // are strings, so swapped arguments compile without a warning.
  void AddNameSpace(const std::string &aURI, const std::string &aNamespacePrefix) override;
  bool TryGetNamespace(const std::string &aNamespacePrefix, Tqv_XML_Namespace &aNamespace) const override;
};

// The children of one element, held by shared_ptr. An element has no pointer to its parent;
// Parent() answers that question for code that already holds this list.
class Tqv_XML_Child_Elements : public Tqv_XML_List<std::shared_ptr<Iqv_XML_Element>, Iqv_XML_Child_Elements> {
public:
  explicit Tqv_XML_Child_Elements(std::weak_ptr<Iqv_XML_Element> aParent) : FParent(std::move(aParent)) {}

  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  // Forwards to the counted list so that the interface and the list report the same number; the
  // qualified name keeps it from calling itself.
  int GetCount() const override { return TInterfacedList::GetCount(); }
  // Puts the element in the list and does nothing else: its level stays as it was, so a caller
  // that adds a ready-made element sets the level itself.
  int Add(const std::shared_ptr<Iqv_XML_Element> &Value) override { return TInterfacedList::Add(Value); }
  // The owning element; empty once it is gone.
  std::shared_ptr<Iqv_XML_Element> Parent() const { return FParent.lock(); }

private:
  // Weak for the same reason as an element's other lists: the parent owns this object.
  std::weak_ptr<Iqv_XML_Element> FParent;
};

class Tqv_XML_Headers : public Tqv_XML_List<std::shared_ptr<Iqv_XML_Header>, Iqv_XML_Headers> {
public:
  explicit Tqv_XML_Headers(std::weak_ptr<Iqv_XML> aXML) : FXML(std::move(aXML)) {}

  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  std::shared_ptr<Iqv_XML_Header> AddHeader(const std::string &aHeaderType) override;

private:
  // Weak, since the document owns this list. It is kept here because a header needs its document
  // when it is created.
  std::weak_ptr<Iqv_XML> FXML;
};

// Holds items through their common base, so element, attribute and entity declarations can stand
// in one list.
class Tqv_DTD_Custom_Item_List : public TInterfacedList<std::shared_ptr<Iqv_DTD_Custom_Item>>,
                                 public Iqv_DTD_Item_List {
public:
  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
};

// The declaration is itself the list of element names; category and content model type are kept
// beside it. Changing either of them leaves names already added in the list.
class Tqv_DTD_Element_Declaration : public Tqv_XML_List<std::string, Iqv_DTD_Element_Declaration> {
public:
  Tqv_XML_DTD_Element_Categorie GetCategory() const override { return FCategory; }
  void SetCategory(Tqv_XML_DTD_Element_Categorie aCategory) override { FCategory = aCategory; }
  Tqv_XML_DTD_Element_ContentModelType GetContentModelType() const override { return FContentModelType; }
  void SetContentModelType(Tqv_XML_DTD_Element_ContentModelType aType) override { FContentModelType = aType; }
  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  void AddElements(const std::vector<std::string> &aElementNames) override;
  void AddElement(const std::string &aElementName) override;

private:
  // A new declaration is a content model of parsed character data with an empty name list. Adding
  // names does not belong to these two fields, so a model of child elements also needs its type
  // set.
  Tqv_XML_DTD_Element_Categorie FCategory = dtdecModel;
  Tqv_XML_DTD_Element_ContentModelType FContentModelType = dtdcmtPCDATA;
};

// An item that names an element and carries its declaration.
template <class I, class Declaration> class Tqv_DTD_Declared_Item : public I {
public:
  // Makes the declaration together with the item. There is no setter for it, so Declared() never
  // returns null.
  explicit Tqv_DTD_Declared_Item(std::string aElementName)
      : FElementName(std::move(aElementName)), FDeclaration(NewInterfaced<Declaration>()) {}
  std::string GetElementName() const override { return FElementName; }
  // Renames the element the item refers to and keeps the same declaration object.
  void SetElementName(const std::string &aElementName) override { FElementName = aElementName; }
  // Returns the concrete class, which each derived item converts to the interface type its
  // GetDeclaration promises.
  std::shared_ptr<Declaration> Declared() const { return FDeclaration; }

private:
  std::string FElementName;
  std::shared_ptr<Declaration> FDeclaration;
};

class Tqv_DTD_Element_Item : public Tqv_DTD_Declared_Item<Iqv_DTD_Element_Item, Tqv_DTD_Element_Declaration> {
public:
  using Tqv_DTD_Declared_Item::Tqv_DTD_Declared_Item;
  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  // Written out in each item because shared_ptr return types are not covariant: the template could
  // not override this for two different interfaces.
  std::shared_ptr<Iqv_DTD_Element_Declaration> GetDeclaration() const override { return Declared(); }
};

// The declaration of one attribute. The list it inherits holds the enumeration values; type,
// default and name are separate fields.
class Tqv_DTD_Attribute_Declaration : public Tqv_XML_List<std::string, Iqv_DTD_Attribute_Declaration> {
public:
  Tqv_XML_DTD_AttributeValue GetAttributeValue() const override { return FAttributeValue; }
  void SetAttributeValue(Tqv_XML_DTD_AttributeValue aAttributeValue) override {
    FAttributeValue = aAttributeValue;
  }
  std::string GetAttributeDefaultValue() const override { return FAttributeDefaultValue; }
  // Stores the text only. FAttributeValue, which tells how the default is meant, is left alone and
  // has to be set separately.
  void SetAttributeDefaultValue(const std::string &aDefaultValue) override {
    FAttributeDefaultValue = aDefaultValue;
  }
  Tqv_XML_DTD_AttributeType GetAttributeType() const override { return FAttributeType; }
  // Switching the type keeps enumeration values added earlier, so they are still there if the type
  // is switched back.
  void SetAttributeType(Tqv_XML_DTD_AttributeType aAttributeType) override {
    FAttributeType = aAttributeType;
  }
  std::string GetAttributeName() const override { return FAttributeName; }
  void SetAttributeName(const std::string &aAttributeName) override { FAttributeName = aAttributeName; }
  void AddEnumerationValue(const std::string &aEnumerationValue) override { Add(aEnumerationValue); }
  void AddEnumerationValues(const std::vector<std::string> &aEnumerationValues) override;
  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;

private:
  // Starts as character data with an empty default text.
  Tqv_XML_DTD_AttributeValue FAttributeValue = dtdavValue;
  Tqv_XML_DTD_AttributeType FAttributeType = dtdatCDATA;
  std::string FAttributeDefaultValue;
  // Empty after construction: the enclosing item's constructor receives just the element name and
  // makes the declaration without arguments. Whoever creates an item directly has to call
  // SetAttributeName.
  std::string FAttributeName;
};

// Pairs the name of an element with the declaration of one attribute. The attribute's own name is
// found in the declaration, not here.
class Tqv_DTD_Attribute_Item
    : public Tqv_DTD_Declared_Item<Iqv_DTD_Attribute_Item, Tqv_DTD_Attribute_Declaration> {
public:
  using Tqv_DTD_Declared_Item::Tqv_DTD_Declared_Item;
  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  std::shared_ptr<Iqv_DTD_Attribute_Declaration> GetDeclaration() const override { return Declared(); }
};

// One entity of a DTD. A single string serves as the replacement text or as a URI, and the entity
// type tells which of the two it is.
class Tqv_DTD_Entity_Item : public Iqv_DTD_Entity_Item {
public:
  explicit Tqv_DTD_Entity_Item(std::string aEntityName) : FEntityName(std::move(aEntityName)) {}
  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  std::string GetEntityName() const override { return FEntityName; }
  void SetEntityName(const std::string &aEntityName) override { FEntityName = aEntityName; }
  std::string GetTextOrURI() const override { return FTextOrURI; }
  // Leaves the entity type unchanged: storing a URI does not turn an internal entity into an
  // external one.
  void SetTextOrURI(const std::string &aTextOrURI) override { FTextOrURI = aTextOrURI; }
  Tqv_XML_DTD_Entity_Type GetEntityType() const override { return FEntityType; }
  void SetEntityType(Tqv_XML_DTD_Entity_Type aEntityType) override { FEntityType = aEntityType; }

private:
  std::string FEntityName;
  std::string FTextOrURI;
  Tqv_XML_DTD_Entity_Type FEntityType = dtdetInternal;
};

class Tqv_XML_DocTypeDeclaration : public Iqv_XML_DocTypeDeclaration {
public:
  // Public, unlike the constructors of elements: the declaration hands out no pointer to itself,
  // so it needs no second step after construction.
  explicit Tqv_XML_DocTypeDeclaration(std::weak_ptr<Iqv_XML> aXML);

  std::shared_ptr<Iqv_DTD_Item_List> GetItems() const override { return FItems; }
  // Empty once the document is gone, even though a caller may still hold the declaration.
  std::shared_ptr<Iqv_XML> GetXML() const override { return FXML.lock(); }
  Tqv_XML_Doctype_KeyWord GetKeyword() const override { return FKeyword; }
  void SetKeyword(Tqv_XML_Doctype_KeyWord aKeyword) override { FKeyword = aKeyword; }
  std::string GetDTDName() const override { return FDTDName; }
  void SetDTDName(const std::string &aDTDName) override { FDTDName = aDTDName; }
  std::string GetDTDLocation() const override { return FDTDLocation; }
  void SetDTDLocation(const std::string &aDTDLocation) override { FDTDLocation = aDTDLocation; }
  // Empty while the declaration has no items, whatever its keyword, name and location.
  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  // Returns the new item so that the caller can fill in its declaration through GetDeclaration.
  std::shared_ptr<Iqv_DTD_Element_Item> AddElementDefinition(const std::string &aElementName) override;
  std::shared_ptr<Iqv_DTD_Attribute_Item> AddAttributeDefinition(const std::string &aElementName,
                                                                 const std::string &aAttributeName) override;
  std::shared_ptr<Iqv_DTD_Entity_Item> AddEntityDefinition(const std::string &aEntityName) override;

private:
  std::weak_ptr<Iqv_XML> FXML;
  std::shared_ptr<Iqv_DTD_Item_List> FItems;
  // No keyword at first. Setting a name or a location does not choose one, so a reference to an
  // external DTD needs the keyword set as well.
  Tqv_XML_Doctype_KeyWord FKeyword = dtkwNone;
  std::string FDTDName;
  std::string FDTDLocation;
};

// The document.
class Tqv_Custom_XML : public Iqv_XML, public std::enable_shared_from_this<Tqv_Custom_XML> {
public:
  // A dictionary kept with the document, with mime codes as its values.
  class TMimeCodeMapper : public TInterfacedStringDictionary, public Iqv_XML_MimeCode_Mapper {
  public:
    // Searches the stored codes, not the names they are stored under. A well-formed code that
    // nobody registered is rejected, and with an empty mapper every code is.
    bool IsValidMimeCode(const std::string &aMimeCode) const override { return ContainsValue(aMimeCode); }
    std::string GetMimeCode(const std::string &aFileName) const override;
    void RegisterMimeCode(const std::string &aFileName, const std::string &aMimeCode) override;
  };

  // The root element (level 0) with that name and text; no headers, no DTD items, no mime codes.
  static std::shared_ptr<Tqv_Custom_XML> Create(const std::string &aRootElementName,
                                                const std::string &aRootElementText);

  std::shared_ptr<Iqv_XML_DocTypeDeclaration> GetDTD() const override { return FDTD; }
  std::shared_ptr<Iqv_XML_Headers> GetHeaders() const override { return FHeaders; }
  std::shared_ptr<Iqv_XML_Element> GetRootElement() const override { return FRootElement; }
  std::string AsString(const Iqv_XML_ElementFormatter &aFormatter) const override;
  std::shared_ptr<Iqv_XML_MimeCode_Mapper> GetMimeCodeMapper() const override { return FMimeCodeMapper; }
  // The formatter is passed on each call and not stored, so one document can be saved in several
  // layouts.
  void SaveToStream(platform::TStream &aStream, const Iqv_XML_ElementFormatter &aFormatter) const override;
  void SaveToFile(const std::filesystem::path &aFileName,
                  const Iqv_XML_ElementFormatter &aFormatter) const override;

protected:
  // Leaves all four parts null; the document is usable once Initialize has filled them.
  Tqv_Custom_XML() = default;
  // Fills a document that a shared_ptr already holds.
  void Initialize(const std::string &aRootElementName, const std::string &aRootElementText);
  // The root element, of the element class this document uses.
  virtual std::shared_ptr<Iqv_XML_Element> NewRootElement(const std::string &aName, const std::string &aText);

private:
  std::shared_ptr<Iqv_XML_MimeCode_Mapper> FMimeCodeMapper;
  std::shared_ptr<Iqv_XML_Headers> FHeaders;
  // A caller may keep the root after the document is freed. The element tree stays alive, but
  // XML() on it then returns empty.
  std::shared_ptr<Iqv_XML_Element> FRootElement;
  std::shared_ptr<Iqv_XML_DocTypeDeclaration> FDTD;
};

// The document class the product instantiates.
class Tqv_XML : public Tqv_Custom_XML {
public:
  // Hides the inherited Create, which would make a plain Tqv_Custom_XML instead of this class.
  static std::shared_ptr<Tqv_XML> Create(const std::string &aRootElementName,
                                         const std::string &aRootElementText);

protected:
  Tqv_XML() = default;
};

} // namespace vesk::base
