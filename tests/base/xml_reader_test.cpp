// The XML path reader: values by path, enumeration, root names, and the 8-bit text form.

#include "base/OXmlPDOM.Helper.h"
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::base;

TEST(XmlReader, ValuesByPath) {
  TOXmlPDOM_XMLReader r;
  r.LoadFromXML("<BackupInfo version=\"1.2\"><A>a</A><E/><M>a</M><M>b</M><C><![CDATA[x<y]]></C>"
                "<L><I n=\"1\"><F>f1</F></I><I n=\"2\"><F>f2</F></I></L></BackupInfo>");
  std::string v = "kept";
  EXPECT_TRUE(r.TryGetElementValue("/BackupInfo/A", v));
  EXPECT_EQ(v, "a");
  v = "kept";
  EXPECT_FALSE(r.TryGetElementValue("/BackupInfo/E", v));
  EXPECT_FALSE(r.TryGetElementValue("/BackupInfo/Missing", v));
  EXPECT_EQ(v, "kept");
  EXPECT_TRUE(r.TryGetElementValue("/BackupInfo/@version", v));
  EXPECT_EQ(v, "1.2");
  EXPECT_TRUE(r.TryGetElementValue("/BackupInfo/M", v));
  EXPECT_EQ(v, "b"); // the last one wins
  EXPECT_TRUE(r.TryGetElementValue("/BackupInfo/C", v));
  EXPECT_EQ(v, "x<y");
  EXPECT_TRUE(r.TryGetElementValue("/BackupInfo/L/I[@n=2]/F", v));
  EXPECT_EQ(v, "f2");

  std::vector<std::string> seen;
  r.EnumChilds("/BackupInfo/L/I", [&](PXMLNode node) {
    std::string f;
    r.TryGetElementValue("./F", f, node);
    seen.push_back(f);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"f1", "f2"}));
  int calls = 0;
  r.EnumChilds("/BackupInfo/@version", [&](PXMLNode) { ++calls; });
  r.EnumChilds("/BackupInfo/A/text()", [&](PXMLNode) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_THROW(r.TryGetElementValue("/BackupInfo/[", v), EXMLPathError);
}

TEST(XmlReader, TextFormIsOneCharacterPerByte) {
  // A UTF-8 document turned into text byte by byte parses as the UTF-8 it was.
  const std::string utf8Doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?><R>M\xC3\xA4rz</R>";
  TOXmlPDOM_XMLReader r;
  r.LoadFromXML(platform::Cp1252ToUtf8(utf8Doc));
  std::string v;
  ASSERT_TRUE(r.TryGetElementValue("/R", v));
  EXPECT_EQ(v, "M\xC3\xA4rz");
  // A character that Windows-1252 lacks is replaced before parsing.
  r.LoadFromXML("<R>\xCE\xA9</R>");
  ASSERT_TRUE(r.TryGetElementValue("/R", v));
  EXPECT_EQ(v, "?");
  EXPECT_THROW(r.LoadFromXML("<R>"), EXMLParseError);
}

TEST(XmlReader, StreamsLoadWhollyAndKeepTheirPosition) {
  platform::TMemoryStream m(std::string("<R><A>1</A></R>"));
  m.SetPosition(5);
  TOXmlPDOM_XMLReader r;
  r.LoadFromStream(m);
  EXPECT_EQ(m.GetPosition(), 5);
  std::string v;
  EXPECT_TRUE(r.TryGetElementValue("/R/A", v));
  platform::TMemoryStream bad(std::string("<R>"));
  bad.SetPosition(2);
  EXPECT_THROW(r.LoadFromStream(bad), EXMLParseError);
  EXPECT_EQ(bad.GetPosition(), 2);
}

TEST(XmlReader, RootNames) {
  TOXmlPDOM_XMLReader r;
  r.LoadFromXML("<p:Root xmlns:p=\"urn:x\"/>");
  std::string prefix = "before";
  EXPECT_EQ(r.RootNodeName(prefix), "Root");
  EXPECT_EQ(prefix, "p");
  r.LoadFromXML("<Root/>");
  prefix = "before";
  EXPECT_EQ(r.RootNodeName(prefix), "Root");
  EXPECT_EQ(prefix, "before");
}
