// The XML document model with its formatters and DTD items: the exact bytes of documents over the
// edge cases, the same documents checked by an independent parser (xmllint), the mime-code mapper,
// and that the last reference to a document frees all of it.

#include "base/qv_XML.Formatters.h"
#include "base/qv_XML.Procs.h"
#include "base/qv_XML.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Xmllint.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vesk;
using namespace vesk::base;

namespace {

using Build = std::function<void(const std::shared_ptr<Tqv_XML> &)>;

// Elements as one run of text without line breaks, to see what SaveToStream adds by itself.
class FlatFormatter : public Tqv_XML_CustomFormatter {
public:
  // Children are rendered by handing this same formatter to their list, which leads back here for
  // each child. Attributes are left out and texts are not escaped, so the cases that use it need
  // plain texts.
  std::string FormatTag(const Iqv_XML_Element &aTag) const override {
    return "<" + aTag.GetName() + ">" + aTag.GetValue() + aTag.GetChilds()->AsString(*this) + "</" +
           aTag.GetName() + ">";
  }
};

// Fails in the middle of saving, to show what a stream or file holds after an error.
class FailingFormatter : public Tqv_XML_PrettyFormatter {
public:
  FailingFormatter() : Tqv_XML_PrettyFormatter(2) {}
  std::string FormatTag(const Iqv_XML_Element &) const override { throw std::runtime_error("formatter"); }
};

// The table of expected documents stores pointers to these formatters and the tests share them, so
// they live at namespace scope and are const.
const Tqv_XML_PrettyFormatter pretty2(2), pretty0(0);
const FlatFormatter flat;

// Gives each caller a new document with an empty root R, so that a build function can add to it
// without meeting leftovers.
std::shared_ptr<Tqv_XML> documentOf(const Build &build) {
  auto xml = Tqv_XML::Create("R", "");
  build(xml);
  return xml;
}

// Renders through SaveToStream and not just the formatter, so the result includes the encoding and
// line end conversion.
std::string bytesOf(const Iqv_XML &xml, const Iqv_XML_ElementFormatter &formatter) {
  platform::TMemoryStream stream;
  xml.SaveToStream(stream, formatter);
  return stream.DataString();
}

// Sets just the version; the encoding seen in the expected bytes is added when the document is
// written.
void header(const std::shared_ptr<Tqv_XML> &xml) {
  xml->GetHeaders()->AddHeader("xml")->GetAttributes()->AddAttribute("version", "1.0");
}

// Changes the declaration the document already owns. By itself this leaves the output unchanged,
// since a DOCTYPE is written only once an item has been added.
std::shared_ptr<Iqv_XML_DocTypeDeclaration> dtd(const std::shared_ptr<Tqv_XML> &xml,
                                                Tqv_XML_Doctype_KeyWord keyword, const std::string &name,
                                                const std::string &location) {
  auto d = xml->GetDTD();
  d->SetKeyword(keyword);
  d->SetDTDName(name);
  d->SetDTDLocation(location);
  return d;
}

// Adds one element declaration. The content model type and names count only with the category
// dtdecModel; for EMPTY or ANY callers pass a type that has no effect.
std::shared_ptr<Iqv_DTD_Element_Declaration>
element(const std::shared_ptr<Tqv_XML> &xml, const std::string &name, Tqv_XML_DTD_Element_Categorie category,
        Tqv_XML_DTD_Element_ContentModelType type, const std::vector<std::string> &names = {}) {
  auto declaration = xml->GetDTD()->AddElementDefinition(name)->GetDeclaration();
  declaration->SetCategory(category);
  declaration->SetContentModelType(type);
  declaration->AddElements(names);
  return declaration;
}

// Declares an attribute of the element R. The list of values matters for dtdatEnumeration, and the
// default value is written for dtdavValue and dtdavFIXED but not for dtdavREQUIRED or
// dtdavIMPLIED.
std::shared_ptr<Iqv_DTD_Attribute_Declaration>
attlist(const std::shared_ptr<Tqv_XML> &xml, const std::string &name, Tqv_XML_DTD_AttributeType type,
        Tqv_XML_DTD_AttributeValue value, const std::string &defaultValue,
        const std::vector<std::string> &values = {}) {
  auto declaration = xml->GetDTD()->AddAttributeDefinition("R", name)->GetDeclaration();
  declaration->SetAttributeType(type);
  declaration->SetAttributeValue(value);
  declaration->SetAttributeDefaultValue(defaultValue);
  declaration->AddEnumerationValues(values);
  return declaration;
}

// The text is the replacement text of an internal or parameter entity and the location of an
// external one.
void entity(const std::shared_ptr<Tqv_XML> &xml, const std::string &name, Tqv_XML_DTD_Entity_Type type,
            const std::string &text) {
  auto item = xml->GetDTD()->AddEntityDefinition(name);
  item->SetEntityType(type);
  item->SetTextOrURI(text);
}

// One document with the bytes it must give. The name in what is printed on failure, since the
// tests loop over the table and would otherwise not show which case broke.
struct Golden {
  const char *what;
  const Iqv_XML_ElementFormatter *formatter;
  Build build;
  std::string bytes;
  bool wellFormed = true; // false only for the two forms the layout itself makes malformed
};

// Built once, on the first call, and shared by two tests: one compares rendered bytes with the
// table, the other gives the table's bytes to xmllint. A changed expectation is thereby checked by
// a parser as well.
const std::vector<Golden> &goldens() {
  static const std::vector<Golden> cases = {
      {"empty root", &pretty2, [](auto &) {}, "<R/>\r\n"},
      {"levels", &pretty2,
       [](auto &xml) {
         // AddChild returns the new child, so the chained call puts b inside a, while c is again
         // added to the root.
         xml->GetRootElement()->AddChild("a", "")->AddChild("b", "x");
         xml->GetRootElement()->AddChild("c", "");
       },
       "<R>\r\n  <a>\r\n    <b>x</b>\r\n  </a>\r\n  <c/>\r\n</R>\r\n"},
      {"0 blanks per level", &pretty0,
       [](auto &xml) {
         // The width of 0 removes the indentation but not the line breaks.
         xml->GetRootElement()->AddChild("a", "")->AddChild("b", "x");
         xml->GetRootElement()->AddChild("c", "");
       },
       "<R>\r\n<a>\r\n<b>x</b>\r\n</a>\r\n<c/>\r\n</R>\r\n"},
      {"attribute added twice keeps its place, names compare with case", &pretty2,
       [](auto &xml) {
         auto h = xml->GetHeaders()->AddHeader("xml")->GetAttributes();
         h->AddAttribute("version", "0.9");
         h->AddAttribute("standalone", "yes");
         // The second version replaces the value 0.9 in its first place. The encoding is put in
         // right behind the version, ahead of standalone.
         h->AddAttribute("version", "1.0");
         xml->GetRootElement()->GetAttributes()->AddAttribute("version", "x");
         xml->GetRootElement()->GetAttributes()->AddAttribute("Version", "y");
       },
       "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n<R version=\"x\" "
       "Version=\"y\"/>\r\n"},
      {"default namespace under empty and blank prefix, then prefixed, then attributes", &pretty2,
       [](auto &xml) {
         auto r = xml->GetRootElement();
         r->SetValue("t");
         r->GetNamespaces()->AddNameSpace("urn:a", "");
         r->GetNamespaces()->AddNameSpace("urn:p", "p");
         // A blank prefix means the default namespace just as an empty one does, so urn:b replaces
         // urn:a and keeps its place before the prefixed entry.
         r->GetNamespaces()->AddNameSpace("urn:b", " \t");
         r->GetAttributes()->AddAttribute("k", "v");
       },
       "<R xmlns=\"urn:b\" xmlns:p=\"urn:p\" k=\"v\">t</R>\r\n"},
      {"namespaces dropped on an empty element", &pretty2,
       [](auto &xml) {
         // With neither text nor children the short form is written, which carries attributes but
         // no namespaces.
         xml->GetRootElement()->GetNamespaces()->AddNameSpace("urn:a", "");
         xml->GetRootElement()->GetAttributes()->AddAttribute("k", "v");
       },
       "<R k=\"v\"/>\r\n"},
      {"line breaks inside texts become CR LF", &pretty2,
       [](auto &xml) {
         // A lone LF, a lone CR and a CR LF pair each become one CR LF; the pair must not turn
         // into two breaks.
         xml->GetRootElement()->AddChild("a", "1\n2");
         xml->GetRootElement()->AddChild("b", "3\r4");
         xml->GetRootElement()->AddChild("c", "5\r\n6");
       },
       "<R>\r\n  <a>1\r\n2</a>\r\n  <b>3\r\n4</b>\r\n  <c>5\r\n6</c>\r\n</R>\r\n"},
      {"CR LF after the last line of a text that has no line break", &flat,
       [](auto &xml) {
         // The formatter adds no breaks of its own, so the CR LF at the end comes from
         // SaveToStream, and header and root share a line.
         header(xml);
         xml->GetRootElement()->AddChild("a", "x\ny");
         element(xml, "R", dtdecAny, dtdcmtPCDATA); // no DOCTYPE from the custom formatter
       },
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><R><a>x\r\ny</a></R>\r\n"},
      {"text with children", &pretty2,
       [](auto &xml) {
         // When an element has children, its text moves to a line of its own, indented one level
         // deeper than the tag: t by 2 blanks, u by 4.
         xml->GetRootElement()->SetValue("t");
         auto c = xml->GetRootElement()->AddChild("c", "u");
         c->AddChild("d", "");
       },
       "<R>\r\n  t\r\n  <c>\r\n    u\r\n    <d/>\r\n  </c>\r\n</R>\r\n"},
      {"escaping of texts and attribute values", &pretty2,
       [](auto &xml) {
         // The double quote is replaced in the attribute, where it would end the value, and stays
         // in the text below. The single quote stays in both.
         xml->GetRootElement()->GetAttributes()->AddAttribute("q", "x\"<&>'");
         xml->GetRootElement()->AddChild("t", "a&b<c>\"d'");
       },
       "<R q=\"x&quot;&lt;&amp;&gt;'\">\r\n  <t>a&amp;b&lt;c&gt;\"d'</t>\r\n</R>\r\n"},
      {"Windows-1252 bytes, '?' for what it cannot hold, the declaration names the encoding", &pretty2,
       [](auto &xml) {
         header(xml);
         // The UTF-8 input becomes one byte per character: C3 B6 gives F6, the euro sign E2 82 AC
         // gives 80, and the arrow has no place in the code page and gives a question mark.
         xml->GetRootElement()->SetValue("K\xC3\xB6ln \xE2\x82\xAC \xE2\x86\x92");
       },
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<R>K\xF6ln \x80 ?</R>\r\n"},
      {"an encoding the header gives is replaced by the one written", &pretty2,
       [](auto &xml) {
         auto h = xml->GetHeaders()->AddHeader("xml")->GetAttributes();
         h->AddAttribute("version", "1.0");
         // The bytes are written in Windows-1252 whatever is asked for here, so keeping this value
         // would make a parser misread the E4 of the text.
         h->AddAttribute("encoding", "utf-8");
         xml->GetRootElement()->SetValue("\xC3\xA4");
       },
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<R>\xE4</R>\r\n"},
      {"control characters XML cannot hold become '?', tab and line ends stay", &pretty2,
       [](auto &xml) {
         header(xml);
         xml->GetRootElement()->GetAttributes()->AddAttribute("a", std::string("x\x01y\x1F\tz"));
         // The length of 10 is needed because the second byte is NUL, and the literal is split so
         // that the hex escapes do not take in the letters b and c.
         xml->GetRootElement()->AddChild("t", std::string("a\x00"
                                                          "b\x07"
                                                          "c\x0B\x0C\x1B\td",
                                                          10));
       },
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<R a=\"x?y?\tz\">\r\n  "
       "<t>a?b?c???\td</t>\r\n</R>\r\n"},
      {"value of an empty stream", &pretty2,
       [](auto &xml) {
         platform::TMemoryStream empty;
         // Set first, to show that an empty stream clears an older value and does not just leave
         // it.
         xml->GetRootElement()->SetValue("x");
         xml->GetRootElement()->ValueFromStream(empty);
       },
       "<R/>\r\n"},
      {"value of a stream: Base64 on one line", &pretty2,
       [](auto &xml) {
         // 60 bytes of FF make 20 groups of 4 slashes. The 80 characters exceed the 76 of a line
         // in the broken form, so a break would show here.
         platform::TMemoryStream bytes(std::string(60, '\xFF'));
         xml->GetRootElement()->ValueFromStream(bytes);
       },
       "<R>" + std::string(80, '/') + "</R>\r\n"},
      {"header without attributes", &pretty2, [](auto &xml) { xml->GetHeaders()->AddHeader("xml"); },
       "<?xml ?>\r\n<R/>\r\n", false},
      {"two headers in order", &pretty2,
       [](auto &xml) {
         header(xml);
         // No encoding is added to this header; that is done for the one named xml.
         auto s = xml->GetHeaders()->AddHeader("xml-stylesheet")->GetAttributes();
         s->AddAttribute("type", "text/xsl");
         s->AddAttribute("href", "s.xsl");
       },
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<?xml-stylesheet type=\"text/xsl\" "
       "href=\"s.xsl\"?>\r\n<R/>\r\n"},
      {"DOCTYPE without items is not written", &pretty2,
       [](auto &xml) {
         header(xml);
         // Keyword, name and location are set, yet nothing appears, because the declaration has no
         // items.
         dtd(xml, dtkwPublic, "-//VESK//R//DE", "r.dtd");
       },
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<R/>\r\n"},
      {"DOCTYPE SYSTEM with location only, element-only model", &pretty2,
       [](auto &xml) {
         header(xml);
         // The name is empty and is left out entirely, without a pair of empty quotes in its
         // place.
         dtd(xml, dtkwSystem, "", "r.dtd");
         element(xml, "R", dtdecModel, dtdcmtElementOnly, {"a", "b"});
         xml->GetRootElement()->AddChild("a", "1");
         xml->GetRootElement()->AddChild("b", "");
       },
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<!DOCTYPE R SYSTEM \"r.dtd\" [\r\n<!ELEMENT R "
       "(a, b)>\r\n]>\r\n"
       "<R>\r\n  <a>1</a>\r\n  <b/>\r\n</R>\r\n"},
      {"DOCTYPE PUBLIC with name and location", &pretty2,
       [](auto &xml) {
         dtd(xml, dtkwPublic, "-//VESK//R//DE", "r.dtd");
         element(xml, "R", dtdecEmpty, dtdcmtPCDATA);
       },
       "<!DOCTYPE R PUBLIC \"-//VESK//R//DE\" \"r.dtd\" [\r\n<!ELEMENT R EMPTY>\r\n]>\r\n<R/>\r\n"},
      {"DOCTYPE without keyword ignores name and location", &pretty2,
       [](auto &xml) {
         dtd(xml, dtkwNone, "n", "r.dtd");
         element(xml, "R", dtdecAny, dtdcmtPCDATA);
       },
       "<!DOCTYPE R [\r\n<!ELEMENT R ANY>\r\n]>\r\n<R/>\r\n"},
      {"#PCDATA and duplicate names, PCDATA and mixed model without names", &pretty2,
       [](auto &xml) {
         // The #PCDATA entry is recognised despite its case and blanks and is dropped from an
         // element-only model. The second a is dropped as a duplicate, while A counts as another
         // name, which leaves (a, A).
         element(xml, "R", dtdecModel, dtdcmtElementOnly, {" #pcdata\t", "a", "a", "A"});
         // A model of type dtdcmtPCDATA takes no names, so x does not appear in the output.
         element(xml, "a", dtdecModel, dtdcmtPCDATA, {"x"});
         element(xml, "A", dtdecModel, dtdcmtMixed);
         xml->GetRootElement()->AddChild("a", "1");
         xml->GetRootElement()->AddChild("A", "2");
       },
       "<!DOCTYPE R [\r\n<!ELEMENT R (a, A)>\r\n<!ELEMENT a (#PCDATA)>\r\n<!ELEMENT A (#PCDATA)*>\r\n]>\r\n"
       "<R>\r\n  <a>1</a>\r\n  <A>2</A>\r\n</R>\r\n"},
      {"mixed model with names", &pretty2,
       [](auto &xml) {
         element(xml, "R", dtdecModel, dtdcmtMixed, {"a", "b"});
       },
       "<!DOCTYPE R [\r\n<!ELEMENT R (#PCDATA, a, b)*>\r\n]>\r\n<R/>\r\n", false},
      {"attribute declarations", &pretty2,
       [](auto &xml) {
         element(xml, "R", dtdecEmpty, dtdcmtPCDATA);
         // The values are joined with a bar in the order given, and the default follows in quotes.
         attlist(xml, "k", dtdatEnumeration, dtdavValue, "a", {"a", "b"});
         // A required attribute has no default in a DTD, so this text must not show up in the
         // result.
         attlist(xml, "id", dtdatID, dtdavREQUIRED, "ignored");
         attlist(xml, "v", dtdatCDATA, dtdavFIXED, "1");
         attlist(xml, "n", dtdNMTOKENS, dtdavIMPLIED, "");
         xml->GetRootElement()->GetAttributes()->AddAttribute("id", "r1");
         xml->GetRootElement()->GetAttributes()->AddAttribute("v", "1");
       },
       "<!DOCTYPE R [\r\n<!ELEMENT R EMPTY>\r\n<!ATTLIST R k (a | b) \"a\">\r\n<!ATTLIST R id ID "
       "#REQUIRED>\r\n"
       "<!ATTLIST R v CDATA #FIXED \"1\">\r\n<!ATTLIST R n NMTOKENS #IMPLIED>\r\n]>\r\n<R id=\"r1\" "
       "v=\"1\"/>\r\n"},
      {"entity declarations", &pretty2,
       [](auto &xml) {
         // The blanks around the name are trimmed. The three types differ in the result by
         // nothing, by SYSTEM and by a percent sign before the name.
         entity(xml, " e ", dtdetInternal, "Text");
         entity(xml, "x", dtdetExternal, "x.txt");
         entity(xml, "p", dtdetParameter, "CDATA");
       },
       "<!DOCTYPE R [\r\n<!ENTITY e \"Text\">\r\n<!ENTITY x SYSTEM \"x.txt\">\r\n<!ENTITY % p "
       "\"CDATA\">\r\n]>\r\n"
       "<R/>\r\n"},
  };
  return cases;
}

} // namespace

TEST(XmlModel, GoldenBytes) {
  for (const auto &c : goldens()) {
    const auto xml = documentOf(c.build);
    EXPECT_EQ(bytesOf(*xml, *c.formatter), c.bytes) << c.what;
    // The second rendering must give the same bytes, because the encoding and DOCTYPE are worked
    // out while writing and must not be stored in the document.
    EXPECT_EQ(bytesOf(*xml, *c.formatter), c.bytes) << c.what << ": rendering changed the document";
  }
}

TEST(XmlModel, GoldenDocumentsAreWellFormedForXmllint) {
  for (const auto &c : goldens()) {
    // The exit code is compared with the flag in both directions: a document marked as malformed
    // that xmllint accepts fails the test too.
    const auto result = test::xmllintCp1252(c.bytes, "--noout");
    EXPECT_EQ(result.rc == 0, c.wellFormed) << c.what << "\n" << result.err << c.bytes;
  }
}

TEST(XmlModel, DocumentMatchingItsDtdIsValid) {
  const auto xml = documentOf([](auto &xml) {
    header(xml);
    element(xml, "R", dtdecModel, dtdcmtElementOnly, {"a", "b"});
    // A mixed model without names allows text and no child elements, which fits the a added below.
    element(xml, "a", dtdecModel, dtdcmtMixed);
    element(xml, "b", dtdecEmpty, dtdcmtPCDATA);
    attlist(xml, "k", dtdatEnumeration, dtdavValue, "x", {"x", "y"});
    entity(xml, "e", dtdetInternal, "Text");
    xml->GetRootElement()->GetAttributes()->AddAttribute("k", "y");
    // The markup characters have to be escaped and the umlaut has to match the declared encoding,
    // or the parser would stop before it gets to validating.
    xml->GetRootElement()->AddChild("a", "1 < 2 & \xC3\xA4");
    xml->GetRootElement()->AddChild("b", "");
  });
  const auto valid = test::xmllintCp1252(bytesOf(*xml, pretty2), "--valid --noout");
  EXPECT_EQ(valid.rc, 0) << valid.err << bytesOf(*xml, pretty2);

  // The same document against its DTD with a child too many: the check is a real one.
  xml->GetRootElement()->AddChild("b", "");
  // The model (a, b) allows one b, so the second one must be refused.
  EXPECT_NE(test::xmllintCp1252(bytesOf(*xml, pretty2), "--valid --noout").rc, 0);
}

TEST(XmlModel, LevelsAttributesAndNamespaces) {
  const auto xml = Tqv_XML::Create("R", "");
  auto root = xml->GetRootElement();
  auto child = root->AddChild("c", "");
  auto grandchild = child->AddChild("g", "");
  EXPECT_EQ(root->GetLevel(), 0);
  EXPECT_EQ(child->GetLevel(), 1);
  EXPECT_EQ(grandchild->GetLevel(), 2);
  // The child keeps level 1, where a level derived from the parent on each call would now be 6.
  root->SetLevel(5);
  EXPECT_EQ(child->GetLevel(), 1);

  auto attributes = root->GetAttributes();
  attributes->AddAttribute("a", "1");
  // Filled beforehand, so that the failed lookup by the wrong case can be seen to leave the
  // caller's value untouched.
  Tqv_XML_Attribute found{"keep", "keep"};
  EXPECT_FALSE(attributes->TryGetAttribute("A", found));
  EXPECT_EQ(found.Name, "keep");
  ASSERT_TRUE(attributes->TryGetAttribute("a", found));
  EXPECT_EQ(found.Value, "1");

  auto namespaces = root->GetNamespaces();
  namespaces->AddNameSpace("urn:d", "  ");
  Tqv_XML_Namespace ns;
  // The default namespace is stored under a key of its own, so it is not found under the empty
  // prefix it can be added with.
  EXPECT_FALSE(namespaces->TryGetNamespace("", ns));
  ASSERT_TRUE(namespaces->TryGetNamespace("*defaultNmspc*", ns));
  EXPECT_EQ(ns.URI, "urn:d");
}

// The lists are counted lists: their own operations and errors are there.
TEST(XmlModel, ListsAnswerTheListOperations) {
  const auto xml = Tqv_XML::Create("R", "");
  // The cast gives the list interface of the same object, so deleting through it below changes the
  // document.
  auto attributes =
      std::dynamic_pointer_cast<Iqv_List<Tqv_XML_Attribute>>(xml->GetRootElement()->GetAttributes());
  ASSERT_TRUE(attributes);
  // The list is still empty, so even index 0 is out of range.
  EXPECT_THROW(attributes->GetItem(0), EArgumentOutOfRangeException);
  xml->GetRootElement()->GetAttributes()->AddAttribute("a", "1");
  xml->GetRootElement()->GetAttributes()->AddAttribute("b", "2");
  attributes->Delete(0);
  EXPECT_EQ(bytesOf(*xml, pretty2), "<R b=\"2\"/>\r\n");

  // This is the live list and not a copy: the element added afterwards through the declaration is
  // counted in it.
  auto items = xml->GetDTD()->GetItems();
  EXPECT_THROW(items->First(), EArgumentOutOfRangeException);
  xml->GetDTD()->AddElementDefinition("R");
  EXPECT_EQ(items->GetCount(), 1);
  items->Clear();
  // With the items cleared the declaration renders as nothing, just as if none had been added.
  EXPECT_EQ(xml->GetDTD()->AsString(pretty2), "");

  auto childs = std::dynamic_pointer_cast<Iqv_List<std::shared_ptr<Iqv_XML_Element>>>(
      xml->GetRootElement()->GetChilds());
  ASSERT_TRUE(childs);
  xml->GetRootElement()->AddChild("x", "");
  // With a single child 0 is the one valid index, so the target 1 is refused.
  EXPECT_THROW(childs->Move(0, 1), EArgumentOutOfRangeException);
}

TEST(XmlModel, StreamsAndFiles) {
  const auto xml = Tqv_XML::Create("R", "v");
  platform::TMemoryStream source(std::string("hello world"));
  // The result below covers all 11 bytes, and not just those from position 4, and the position is
  // put back.
  source.SetPosition(4);
  xml->GetRootElement()->ValueFromStream(source);
  EXPECT_EQ(xml->GetRootElement()->GetValue(), "aGVsbG8gd29ybGQ=");
  EXPECT_EQ(source.GetPosition(), 4);

  // Written from the stream's position on, and left after the text.
  platform::TMemoryStream target(std::string("XY"));
  // Moves behind XY, since saving from position 0 would overwrite it.
  target.Seek(0, platform::SeekOrigin::End);
  xml->SaveToStream(target, pretty2);
  EXPECT_EQ(target.DataString(), "XY<R>aGVsbG8gd29ybGQ=</R>\r\n");
  EXPECT_EQ(target.GetPosition(), target.GetSize());

  // A formatter that fails leaves the stream and the older file as they were.
  EXPECT_THROW(xml->SaveToStream(target, FailingFormatter()), std::runtime_error);
  EXPECT_EQ(target.DataString(), "XY<R>aGVsbG8gd29ybGQ=</R>\r\n");
  test::TempDir dir("vesk-xml-model");
  const auto file = dir / "doc.xml";
  xml->SaveToFile(file, pretty2);
  EXPECT_EQ(test::readFile(file), "<R>aGVsbG8gd29ybGQ=</R>\r\n");
  // The file from the successful save still has its content afterwards, so rendering has to
  // succeed before the old file is touched.
  EXPECT_THROW(xml->SaveToFile(file, FailingFormatter()), std::runtime_error);
  EXPECT_EQ(test::readFile(file), "<R>aGVsbG8gd29ybGQ=</R>\r\n");
  // Saving does not create missing folders; the stream error reaches the caller.
  EXPECT_THROW(xml->SaveToFile(dir / "missing" / "doc.xml", pretty2), platform::EStreamError);

  test::writeFile(dir / "data.bin", "hello world");
  auto child = xml->GetRootElement()->AddChild("f", "");
  child->ValueFromFile(dir / "data.bin");
  EXPECT_EQ(child->GetValue(), "aGVsbG8gd29ybGQ=");
  // The file is opened before the value is changed, so the child keeps its earlier Base64 text.
  EXPECT_THROW(child->ValueFromFile(dir / "none.bin"), platform::EFOpenError);
  EXPECT_EQ(child->GetValue(), "aGVsbG8gd29ybGQ=");
}

// Values outside the keyword tables give empty texts instead of failing.
TEST(XmlModel, ValuesOutsideTheKeywordTables) {
  // Filled beforehand: a value without a table entry returns false and must leave the text as it
  // was.
  std::string text = "kept";
  EXPECT_FALSE(DoctypeKeyWordToStr(static_cast<Tqv_XML_Doctype_KeyWord>(3), text));
  EXPECT_FALSE(AttributeTypeToStr(static_cast<Tqv_XML_DTD_AttributeType>(10), text));
  EXPECT_EQ(text, "kept");

  const auto xml = Tqv_XML::Create("R", "");
  auto declaration = element(xml, "R", static_cast<Tqv_XML_DTD_Element_Categorie>(3), dtdcmtPCDATA);
  // The entire declaration is dropped, so no half-written markup with a gap for the keyword gets
  // into the DTD.
  EXPECT_EQ(declaration->AsString(pretty2), "");
  auto attribute = attlist(xml, "k", dtdatCDATA, static_cast<Tqv_XML_DTD_AttributeValue>(4), "");
  EXPECT_EQ(attribute->AsString(pretty2), "");
  // Back to a valid value first, so that the next empty result can come only from the attribute
  // type.
  attribute->SetAttributeValue(dtdavIMPLIED);
  attribute->SetAttributeType(static_cast<Tqv_XML_DTD_AttributeType>(10));
  EXPECT_EQ(attribute->AsString(pretty2), "");
}

TEST(XmlModel, MimeCodeMapper) {
  // The document is a temporary and is gone after this statement; the mapper works without it.
  const auto mapper = Tqv_XML::Create("R", "")->GetMimeCodeMapper();
  // The key is the extension in lower case, here .jpg, and the code is stored trimmed and in lower
  // case as image/jpeg.
  mapper->RegisterMimeCode("C:\\Bilder\\Foto.JPG", "  Image/JPEG \t");
  // Only the last extension counts, so this registers .gz, and z.tar stays unknown in the table
  // below.
  mapper->RegisterMimeCode("archiv.tar.gz", "application/gzip");
  struct Case {
    const char *fileName;
    const char *code; // empty: not registered
  };
  // Both slash and backslash end a folder name, so the dot in folder.d does not make .d\file or
  // .d/file an extension.
  for (const Case &c : std::vector<Case>{{"x.jpg", "image/jpeg"},
                                         {"/srv/a.b/Y.JpG", "image/jpeg"},
                                         {"z.gz", "application/gzip"},
                                         {"z.tar", ""},
                                         {"README", ""},
                                         {"folder.d/file", ""},
                                         {"folder.d\\file", ""}}) {
    if (*c.code) {
      EXPECT_EQ(mapper->GetMimeCode(c.fileName), c.code) << c.fileName;
    } else {
      EXPECT_THROW(mapper->GetMimeCode(c.fileName), EInvalidMimeType) << c.fileName;
    }
  }
  try {
    // The message names the extension in the lower-case form used for the lookup, not as it was
    // given.
    mapper->GetMimeCode("a.TXT");
    ADD_FAILURE() << "no error";
  } catch (const EInvalidMimeType &e) {
    EXPECT_STREQ(e.what(), "Nicht unterstützter MIME-Type! (.txt)");
  }
  EXPECT_TRUE(mapper->IsValidMimeCode("image/jpeg"));
  // The code asked for is compared as it stands and is not put into lower case first, unlike at
  // registration.
  EXPECT_FALSE(mapper->IsValidMimeCode("IMAGE/JPEG"));

  // A name without extension is looked up under the empty key; a second registration replaces.
  EXPECT_THROW(mapper->GetMimeCode("README"), EInvalidMimeType);
  mapper->RegisterMimeCode("LIESMICH", "text/plain");
  EXPECT_EQ(mapper->GetMimeCode("README"), "text/plain");
  mapper->RegisterMimeCode("b.jpg", "image/pjpeg");
  EXPECT_EQ(mapper->GetMimeCode("a.jpg"), "image/pjpeg");
  // With .jpg now pointing to the other code, no extension holds image/jpeg any more, so it stops
  // being valid.
  EXPECT_FALSE(mapper->IsValidMimeCode("image/jpeg"));
}

// The back references own nothing: the last outside reference to the document frees all of it,
// and a part held from outside outlives the document without keeping it.
TEST(XmlModel, LastDocumentReferenceFreesEverything) {
  // Weak references watch each kind of part without keeping it alive; a cycle of owning references
  // between parts would leave some of them unexpired.
  std::weak_ptr<Iqv_XML> document;
  std::weak_ptr<Iqv_XML_Element> root, child;
  std::weak_ptr<Iqv_XML_Child_Elements> childs;
  std::weak_ptr<Iqv_XML_Attributes> attributes;
  std::weak_ptr<Iqv_XML_Namespaces> namespaces;
  std::weak_ptr<Iqv_XML_Headers> headers;
  std::weak_ptr<Iqv_XML_Header> header;
  std::weak_ptr<Iqv_XML_DocTypeDeclaration> declaration;
  std::weak_ptr<Iqv_DTD_Custom_Item> item;
  std::weak_ptr<Iqv_XML_MimeCode_Mapper> mapper;
  // The one owning reference to a part that outlives the block. It must not hold back its element
  // or the document.
  std::shared_ptr<Iqv_XML_Attributes> heldAttributes;
  {
    const auto xml = Tqv_XML::Create("R", "");
    document = xml;
    root = xml->GetRootElement();
    child = xml->GetRootElement()->AddChild("c", "v");
    // The child gets a child of its own, so the release has to work through more than one level.
    child.lock()->AddChild("g", "");
    childs = xml->GetRootElement()->GetChilds();
    attributes = child.lock()->GetAttributes();
    namespaces = xml->GetRootElement()->GetNamespaces();
    headers = xml->GetHeaders();
    header = xml->GetHeaders()->AddHeader("xml");
    declaration = xml->GetDTD();
    item = xml->GetDTD()->AddElementDefinition("R");
    mapper = xml->GetMimeCodeMapper();
    heldAttributes = xml->GetRootElement()->GetAttributes();

    // The back references answer their owners while they live.
    EXPECT_EQ(std::dynamic_pointer_cast<Tqv_XML_CustomElement>(child.lock())->XML(), xml);
    EXPECT_EQ(std::dynamic_pointer_cast<Tqv_XML_Child_Elements>(childs.lock())->Parent(), root.lock());
    EXPECT_EQ(heldAttributes->GetXML_Element(),
              std::dynamic_pointer_cast<Iqv_Custom_XML_Element>(root.lock()));
    EXPECT_EQ(namespaces.lock()->GetXML_Element(),
              std::dynamic_pointer_cast<Iqv_Custom_XML_Element>(root.lock()));
    EXPECT_EQ(declaration.lock()->GetXML(), xml);
  }
  // The block's end dropped the last owning reference to the document, so these must have expired
  // at once, without any call to clear it.
  EXPECT_TRUE(document.expired());
  EXPECT_TRUE(root.expired());
  EXPECT_TRUE(child.expired());
  EXPECT_TRUE(childs.expired());
  EXPECT_TRUE(attributes.expired());
  EXPECT_TRUE(namespaces.expired());
  EXPECT_TRUE(headers.expired());
  EXPECT_TRUE(header.expired());
  EXPECT_TRUE(declaration.expired());
  EXPECT_TRUE(item.expired());
  EXPECT_TRUE(mapper.expired());
  ASSERT_TRUE(heldAttributes);
  // The element is gone, so the held list answers null and not a dangling pointer.
  EXPECT_EQ(heldAttributes->GetXML_Element(), nullptr);
}
