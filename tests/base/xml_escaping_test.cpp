// What the streaming writer and the document model's formatters make of each kind of character in a
// text and in an attribute value: the writer checks its characters and writes line ends of
// attributes as references, the document model writes its bytes as given.

#include "base/OXmlReadWrite.Helper.h"
#include "base/qv_XML.Formatters.h"
#include "base/qv_XML.h"
#include "platform/Stream.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::base;

namespace {

// The two places a value appears in, cut out of the finished markup without the quotes and tags
// around them.
struct Escaped {
  std::string text, attribute;
};

// Writes the value as attribute and text of one child and cuts both out again. For the value x the
// document is <R><T a="x">x</T></R>: the attribute starts at 9, its closing quote is at 10 and the
// text starts at 12.
Escaped byTheWriter(const std::string &value) {
  platform::TMemoryStream m;
  TXMLWriter w(m);
  TXMLWriterElement root = w.OpenElementR("R");
  TXMLWriterElementHelper::AddAttributedTextElement(root, "T", value, {{"a", value}}, nullptr);
  root.CloseElement(true);
  w.Finish();
  const std::string doc = m.DataString();
  const std::string head = "<R><T a=\"";
  // The first quote followed by '>' ends the attribute, since a quote inside the value is written
  // as a reference.
  const size_t attributeEnd = doc.find("\">", head.size());
  const size_t textEnd = doc.rfind("</T></R>");
  // On an unexpected shape the whole document is returned as the text, so the failed comparison
  // prints it instead of substr throwing on a bad position.
  if (doc.compare(0, head.size(), head) != 0 || attributeEnd == std::string::npos ||
      textEnd == std::string::npos)
    return {"unexpected document: " + doc, ""};
  return {doc.substr(attributeEnd + 2, textEnd - attributeEnd - 2),
          doc.substr(head.size(), attributeEnd - head.size())};
}

// Does the same for the root element of a document model, where the value x gives <R a="x">x</R>
// and CR LF.
Escaped byTheDocumentModel(const std::string &value) {
  auto xml = Tqv_XML::Create("R", "");
  xml->GetRootElement()->SetValue(value);
  xml->GetRootElement()->GetAttributes()->AddAttribute("a", value);
  // FormatTag is called directly, so the result is seen before SaveToStream converts line ends and
  // encoding.
  const std::string tag = Tqv_XML_PrettyFormatter(0).FormatTag(*xml->GetRootElement());
  const std::string head = "<R a=\"", tail = "</R>\r\n";
  const size_t attributeEnd = tag.find("\">", head.size());
  if (tag.compare(0, head.size(), head) != 0 || attributeEnd == std::string::npos ||
      tag.size() < tail.size() || tag.compare(tag.size() - tail.size(), tail.size(), tail) != 0)
    return {"unexpected tag: " + tag, ""};
  return {tag.substr(attributeEnd + 2, tag.size() - tail.size() - attributeEnd - 2),
          tag.substr(head.size(), attributeEnd - head.size())};
}

} // namespace

TEST(XmlEscaping, EachKindOfCharacterInBothWriters) {
  // In both expected pairs the text comes first and the attribute value second.
  struct Case {
    const char *what;
    std::string value;
    Escaped writer, model;
  };
  using S = std::string;
  // Literals are split after a hex escape because the escape would swallow a following b as
  // another digit, and the NUL case passes its length because a C string ends there. A parser
  // turns a raw tab or line feed in an attribute into a blank and a raw CR into a line feed, which
  // is what the writer's references prevent. The lone byte E4 leaves the writer as C3 A4, the
  // UTF-8 form of U+00E4.
  const std::vector<Case> cases = {
      {"ampersand", "a&b", {"a&amp;b", "a&amp;b"}, {"a&amp;b", "a&amp;b"}},
      {"angle brackets", "<x>", {"&lt;x&gt;", "&lt;x&gt;"}, {"&lt;x&gt;", "&lt;x&gt;"}},
      {"double quote", "\"q\"", {"\"q\"", "&quot;q&quot;"}, {"\"q\"", "&quot;q&quot;"}},
      {"single quote", "'q'", {"'q'", "'q'"}, {"'q'", "'q'"}},
      {"tab", "a\tb", {"a\tb", "a&#9;b"}, {"a\tb", "a\tb"}},
      {"line feed", "a\nb", {"a\nb", "a&#10;b"}, {"a\nb", "a\nb"}},
      {"carriage return", "a\rb", {"a&#13;b", "a&#13;b"}, {"a\rb", "a\rb"}},
      {"NUL", S("a\0b", 3), {"a?b", "a?b"}, {"a?b", "a?b"}},
      {"control characters",
       "a\x01\x1f"
       "b",
       {"a??b", "a??b"},
       {"a??b", "a??b"}},
      {"DEL",
       "a\x7f"
       "b",
       {"a\x7f"
        "b",
        "a\x7f"
        "b"},
       {"a\x7f"
        "b",
        "a\x7f"
        "b"}},
      {"umlaut and euro in UTF-8",
       "\xC3\xA4\xE2\x82\xAC",
       {"\xC3\xA4\xE2\x82\xAC", "\xC3\xA4\xE2\x82\xAC"},
       {"\xC3\xA4\xE2\x82\xAC", "\xC3\xA4\xE2\x82\xAC"}},
      {"a byte that begins no UTF-8 sequence",
       "a\xE4"
       "b",
       {"a\xC3\xA4"
        "b",
        "a\xC3\xA4"
        "b"},
       {"a\xE4"
        "b",
        "a\xE4"
        "b"}},
      {"U+FFFE",
       "a\xEF\xBF\xBE"
       "b",
       {"a?b", "a?b"},
       {"a\xEF\xBF\xBE"
        "b",
        "a\xEF\xBF\xBE"
        "b"}},
      {"all markup at once",
       "&<>\"",
       {"&amp;&lt;&gt;\"", "&amp;&lt;&gt;&quot;"},
       {"&amp;&lt;&gt;\"", "&amp;&lt;&gt;&quot;"}},
  };
  for (const Case &c : cases) {
    // Each value gets a fresh document from both sides, so no case depends on the one before.
    const Escaped writer = byTheWriter(c.value), model = byTheDocumentModel(c.value);
    EXPECT_EQ(writer.text, c.writer.text) << c.what;
    EXPECT_EQ(writer.attribute, c.writer.attribute) << c.what;
    EXPECT_EQ(model.text, c.model.text) << c.what;
    EXPECT_EQ(model.attribute, c.model.attribute) << c.what;
  }
}
