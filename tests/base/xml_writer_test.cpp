// The streaming XML writer and its element helpers: the forms they write, escaping, and misuse.

#include "base/OXmlReadWrite.Helper.h"

#include <gtest/gtest.h>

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
