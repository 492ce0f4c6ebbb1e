// The streaming XML writer and its element helpers: the forms they write, escaping, and misuse.

#include "base/OXmlReadWrite.Helper.h"

#include "platform/TextEncoding.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>

using namespace vesk;
using namespace vesk::base;
using H = TXMLWriterElementHelper;

namespace {

std::string document(bool indent, const std::function<void(TXMLWriterElement)> &content) {
  platform::TMemoryStream m;
  TXMLWriter w(m);
  w.Indent = indent;
  TXMLWriterElement root = w.OpenElementR("R");
  content(root);
  root.CloseElement(true);
  w.Finish();
  return m.DataString();
}

} // namespace

TEST(XmlWriter, FormsOfTheFourHelpers) {
  struct Case {
    const char *what;
    std::function<void(TXMLWriterElement)> content;
    const char *flat;
  };
  const std::vector<Case> cases = {
      {"text element", [](TXMLWriterElement r) { H::AddTextElement(r, "ID", "5"); }, "<R><ID>5</ID></R>"},
      {"empty text", [](TXMLWriterElement r) { H::AddTextElement(r, "ID", ""); }, "<R><ID/></R>"},
      {"procedure writing nothing",
       [](TXMLWriterElement r) { H::AddElement(r, "E", [](TXMLWriterElement) {}); }, "<R><E></E></R>"},
      {"no procedure",
       [](TXMLWriterElement r) {
         H::AddAttributedElement(r, "E", {{"a", "1"}}, nullptr);
       },
       "<R><E a=\"1\"/></R>"},
      {"attributes in order",
       [](TXMLWriterElement r) {
         H::AddAttributedElement(r, "E", {{"b", "2"}, {"a", "1"}}, nullptr);
       },
       "<R><E b=\"2\" a=\"1\"/></R>"},
      {"text then procedure",
       [](TXMLWriterElement r) {
         H::AddAttributedTextElement(r, "T", "x", {},
                                     [](TXMLWriterElement t) { H::AddTextElement(t, "C", "y"); });
       },
       "<R><T>x<C>y</C></T></R>"},
      {"escaping",
       [](TXMLWriterElement r) {
         H::AddAttributedTextElement(r, "T", "a<b&c>\r", {{"q", "\"<&\n"}}, nullptr);
       },
       "<R><T q=\"&quot;&lt;&amp;&#10;\">a&lt;b&amp;c&gt;&#13;</T></R>"},
      {"control characters", [](TXMLWriterElement r) { H::AddTextElement(r, "T", std::string("a\x01z", 3)); },
       "<R><T>a?z</T></R>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(document(false, c.content), c.flat) << c.what;
}

TEST(XmlWriter, IndentsElementsAndEndTagsAsAsked) {
  const std::string xml = document(true, [](TXMLWriterElement r) {
    H::AddAttributedElement(r, "Backup", {{"Level", "0"}}, [](TXMLWriterElement b) {
      H::AddTextElement(b, "ID", "5");
      H::AddAttributedTextElement(b, "T", "x", {},
                                  [](TXMLWriterElement t) { H::AddTextElement(t, "C", "y"); });
    });
    H::AddElement(r, "Empty", [](TXMLWriterElement) {});
  });
  EXPECT_EQ(
      xml,
      "<R>\r\n  <Backup Level=\"0\">\r\n    <ID>5</ID>\r\n    <T>x\r\n      <C>y</C></T>\r\n  </Backup>\r\n"
      "  <Empty>\r\n  </Empty>\r\n</R>\r\n");
}

TEST(XmlWriter, MisuseRaises) {
  platform::TMemoryStream m;
  TXMLWriter w(m);
  TXMLWriterElement root = w.OpenElementR("R");
  EXPECT_THROW(root.OpenElementR("1bad"), EXMLDOMException);
  root.Text("t", false);
  EXPECT_THROW(root.Attribute("late", "x"), EXMLDOMException);
  TXMLWriterElement child = root.OpenElementR("C");
  EXPECT_THROW(root.Text("while a child is open"), EXMLDOMException);
  child.CloseElement(false);
  root.CloseElement(false);
  EXPECT_THROW(w.OpenElementR("Second"), EXMLDOMException);
  EXPECT_EQ(m.DataString(), "<R>t<C/></R>");
}

TEST(XmlWriter, AStaleElementHandleRaisesInsteadOfWritingIntoASibling) {
  platform::TMemoryStream m;
  TXMLWriter w(m);
  TXMLWriterElement root = w.OpenElementR("R");
  TXMLWriterElement first = root.OpenElementR("A");
  first.CloseElement(false);
  TXMLWriterElement second = root.OpenElementR("B");
  EXPECT_THROW(first.Text("lost"), EXMLDOMException);
  EXPECT_THROW(first.Attribute("x", "1"), EXMLDOMException);
  EXPECT_THROW(first.OpenElementR("C"), EXMLDOMException);
  EXPECT_THROW(first.CloseElement(false), EXMLDOMException);
  second.CloseElement(false);
  root.CloseElement(false);
  EXPECT_EQ(m.DataString(), "<R><A/><B/></R>");
}

TEST(XmlWriter, BytesThatAreNotUtf8KeepTheDocumentWellFormed) {
  struct Case {
    std::string raw, read; // bytes given, UTF-8 text a parser reads back
  } cases[] = {
      {"Sicherung_M\xFCller.fbk", "Sicherung_M\u00FCller.fbk"},             // a Latin-1 file name
      {"\xC3", "\u00C3"},                                                   // a sequence cut short
      {"\xC0\xAF", "\u00C0\u00AF"},                                         // overlong
      {"\xED\xA0\x80", "\u00ED\u00A0\u20AC"},                               // a surrogate
      {"a\x81z", "a\u0081z"},                                               // unassigned in Windows-1252
      {"\xEF\xBF\xBEx", "?x"},                                              // U+FFFE is no XML character
      {"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", "gr\u00FC\u00DF \U0001F600"}, // valid UTF-8 stays
  };
  vesk::test::TempDir dir("vesk-xmlwriter");
  int n = 0;
  for (const auto &c : cases) {
    platform::TMemoryStream m;
    TXMLWriter w(m);
    w.XMLDeclaration();
    TXMLWriterElement root = w.OpenElementR("Files");
    TXMLWriterElement file = root.OpenElementR("File");
    file.Attribute("Name", c.raw);
    file.Text(c.raw, false);
    file.CloseElement(false);
    root.OpenElementR("Raw").CData(c.raw, false);
    w.Finish();
    const std::string bytes = m.DataString();

    const auto path = dir / ("doc" + std::to_string(n++) + ".xml");
    vesk::test::writeFile(path, bytes);
    EXPECT_EQ(std::system(("xmllint --noout " + path.string() + " 2>/dev/null").c_str()), 0)
        << "ill-formed: " << bytes;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8));
    const pugi::xml_node node = doc.child("Files").child("File");
    EXPECT_EQ(std::string(node.attribute("Name").value()), c.read);
    EXPECT_EQ(std::string(node.text().get()), c.read);
    EXPECT_EQ(std::string(doc.child("Files").child("Raw").text().get()), c.read);
  }
  // Read as Windows-1252 the original name comes back byte for byte.
  EXPECT_EQ(platform::Utf8ToCp1252("Sicherung_M\u00FCller.fbk"), "Sicherung_M\xFCller.fbk");
}

TEST(XmlWriter, NamesMustBeUtf8AndCDataEndsAreSplit) {
  platform::TMemoryStream m;
  TXMLWriter w(m);
  TXMLWriterElement root = w.OpenElementR("R");
  EXPECT_THROW(root.OpenElementR("M\xFCller"), EXMLDOMException);
  EXPECT_THROW(root.Attribute("a\xFF", "x"), EXMLDOMException);
  root.OpenElementR("M\xC3\xBCller").CData("a]]>b]]]>c", false);
  w.Finish();
  pugi::xml_document doc;
  const std::string bytes = m.DataString();
  ASSERT_TRUE(doc.load_buffer(bytes.data(), bytes.size()));
  std::string text;
  for (const pugi::xml_node part : doc.child("R").child("M\xC3\xBCller").children())
    text += part.value();
  EXPECT_EQ(text, "a]]>b]]]>c");
}
