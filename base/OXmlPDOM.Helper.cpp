/*
 * Loads XML into a pugixml document and answers XPath queries on it. The three loads all end in
 * loadBytes, which settles the encoding and parses; a load from text first brings its line ends to
 * CR LF and turns its characters into Windows-1252 bytes. Queries go through select, which returns
 * the matches in document order, and the last-wins rule of TryGetElementValue rests on that order.
 */
#include "base/OXmlPDOM.Helper.h"

#include "platform/TextEncoding.h"

namespace vesk::base {
namespace {

pugi::xml_encoding pugiEncoding(TXMLEncoding e) {
  switch (e) {
  case TXMLEncoding::UTF8:
    return pugi::encoding_utf8;
  case TXMLEncoding::UTF16LE:
    return pugi::encoding_utf16_le;
  case TXMLEncoding::UTF16BE:
    return pugi::encoding_utf16_be;
  case TXMLEncoding::Latin1:
    return pugi::encoding_latin1;
  case TXMLEncoding::Windows1252:
    return pugi::encoding_utf8; // converted before parsing
  }
  return pugi::encoding_auto;
}

// The same lines, each ended by CR LF, as the text's line list would be saved.
std::string linesWithCrLf(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // Swallows the LF of a CR LF pair so the pair counts as one line end: "a\r\nb\rc" becomes
      // "a\r\nb\r\nc\r\n".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  // Ends an unfinished last line; empty text stays empty.
  if (!out.empty() && (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)) out += "\r\n";
  return out;
}

} // namespace

void TOXmlPDOM_XMLReader::loadBytes(const std::string &bytes, std::optional<TXMLEncoding> encoding) {
  std::string data = bytes;
  auto enc = pugi::encoding_auto;
  if (encoding) {
    // pugixml has no Windows-1252 decoder, so the bytes become UTF-8 here, matching what
    // pugiEncoding answers for this case.
    if (*encoding == TXMLEncoding::Windows1252) data = platform::Cp1252ToUtf8(bytes);
    enc = pugiEncoding(*encoding);
  }
  // load_buffer parses its own copy, so data may go out of scope afterwards. parse_default alone
  // would drop the declaration.
  const pugi::xml_parse_result result =
      fXML.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_declaration, enc);
  if (!result)
    throw EXMLParseError(std::string("XML parse error: ") + result.description() + " at offset " +
                         std::to_string(result.offset));
}

void TOXmlPDOM_XMLReader::LoadFromXML(const std::string &aXml, std::optional<TXMLEncoding> aForceEncoding) {
  loadBytes(platform::Utf8ToCp1252(linesWithCrLf(aXml)), aForceEncoding);
}

void TOXmlPDOM_XMLReader::LoadFromStream(platform::TStream &aStream,
                                         std::optional<TXMLEncoding> aForceEncoding) {
  // Remembered because reading moves the position; it is put back before parsing, and again in the
  // handler in case the read itself failed.
  const int64_t pos = aStream.GetPosition();
  try {
    aStream.SetPosition(0);
    std::string bytes(static_cast<size_t>(aStream.GetSize()), '\0');
    aStream.ReadBuffer(bytes.data(), bytes.size());
    aStream.SetPosition(pos);
    loadBytes(bytes, aForceEncoding);
  } catch (...) {
    aStream.SetPosition(pos);
    throw;
  }
}

void TOXmlPDOM_XMLReader::LoadFromFile(const std::filesystem::path &aFileName,
                                       std::optional<TXMLEncoding> aForceEncoding) {
  loadBytes(platform::ReadWholeFile(aFileName), aForceEncoding);
}

pugi::xpath_node_set TOXmlPDOM_XMLReader::select(const std::string &path, PXMLNode start) const {
  const PXMLNode from = start ? start : static_cast<PXMLNode>(fXML);
  try {
    pugi::xpath_node_set nodes = from.select_nodes(path.c_str());
    // An XPath result may arrive unordered; callers rely on document order.
    nodes.sort();
    return nodes;
  } catch (const pugi::xpath_exception &e) {
    throw EXMLPathError(std::string("Invalid XML path \"") + path + "\": " + e.what());
  }
}

bool TOXmlPDOM_XMLReader::TryGetElementValue(const std::string &aPath, std::string &aValue,
                                             PXMLNode aStartNode) const {
  bool result = false;
  for (const pugi::xpath_node &n : select(aPath, aStartNode)) {
    if (n.attribute()) {
      aValue = n.attribute().value();
      result = true;
      continue;
    }
    switch (n.node().type()) {
    case pugi::node_element:
      // An element has no value of its own, so the whole path is asked again for its text
      // children. With <a><b>1</b><b>2</b></a>, "/a/b" leads to "/a/b/text()", whose last match
      // gives "2"; an element without text gives false.
      result = TryGetElementValue(aPath + "/text()", aValue, aStartNode);
      break;
    case pugi::node_pcdata:
    case pugi::node_cdata:
      aValue = n.node().value();
      result = true;
      break;
    default:
      break;
    }
  }
  return result;
}

void TOXmlPDOM_XMLReader::EnumChilds(const std::string &aPath, const TxmlEnumProc &aEnumProc,
                                     PXMLNode aStartNode) const {
  if (!aEnumProc) return;
  for (const pugi::xpath_node &n : select(aPath, aStartNode))
    if (!n.attribute() && n.node().type() == pugi::node_element) aEnumProc(n.node());
}

std::string TOXmlPDOM_XMLReader::RootNodeName(std::string &aPrefix) const {
  std::string name;
  for (const pugi::xpath_node &n : select("/*", PXMLNode()))
    if (n.node().type() == pugi::node_element) name = n.node().name();
  const size_t colon = name.find(':');
  // "x:root" gives prefix "x" and name "root". Without a colon, or with one in first place, the
  // name stays whole and aPrefix is left as it was.
  if (colon != std::string::npos && colon > 0) {
    aPrefix = name.substr(0, colon);
    name = name.substr(colon + 1);
  }
  return name;
}

std::string TOXmlPDOM_XMLReader::RootNodeName() const {
  std::string prefix;
  return RootNodeName(prefix);
}

} // namespace vesk::base
