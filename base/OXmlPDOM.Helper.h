#pragma once
// TOXmlPDOM_XMLReader: reads an XML document (pugixml underneath) and answers values by XPath.
//
// Texts given to LoadFromXML are in the product's 8-bit text form: each character stands for one
// Windows-1252 byte, so a UTF-8 document that was turned into text byte by byte parses as the bytes
// it was written as (a character outside Windows-1252 becomes "?"). The document's own declaration
// (or a byte-order mark) names the encoding unless one is forced.
//
// The reader owns its document; nodes handed to an EnumChilds procedure are valid while the reader
// lives and is not reloaded. Loads raise EXMLParseError for text that is no well-formed XML (the
// document is then only fit to be loaded anew) and the stream's errors for files; an invalid path
// raises EXMLPathError. A path that selects nothing is no error. One thread.

#include "platform/Stream.h"

#include <pugixml.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace vesk::base {

class EXMLParseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class EXMLPathError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TXMLEncoding { UTF8, UTF16LE, UTF16BE, Latin1, Windows1252 };

using PXMLNode = pugi::xml_node;
using TxmlEnumProc = std::function<void(PXMLNode)>;

class TOXmlPDOM_XMLReader {
public:
  TOXmlPDOM_XMLReader() = default;
  TOXmlPDOM_XMLReader(const TOXmlPDOM_XMLReader &) = delete;
  TOXmlPDOM_XMLReader &operator=(const TOXmlPDOM_XMLReader &) = delete;

  void LoadFromXML(const std::string &aXml, std::optional<TXMLEncoding> aForceEncoding = std::nullopt);
  // Loads the whole stream from its start; the stream's position is restored, also after an error.
  void LoadFromStream(platform::TStream &aStream, std::optional<TXMLEncoding> aForceEncoding = std::nullopt);
  void LoadFromFile(const std::filesystem::path &aFileName,
                    std::optional<TXMLEncoding> aForceEncoding = std::nullopt);

  // True and the value when the path selects an element with text, an attribute, a text or a CDATA
  // node (with several, the last wins); false and aValue untouched otherwise. From aStartNode, or
  // from the document when it is empty.
  bool TryGetElementValue(const std::string &aPath, std::string &aValue,
                          PXMLNode aStartNode = PXMLNode()) const;
  // Calls aEnumProc for every element the path selects, in document order.
  void EnumChilds(const std::string &aPath, const TxmlEnumProc &aEnumProc,
                  PXMLNode aStartNode = PXMLNode()) const;
  // The root element's local name; aPrefix receives its namespace prefix when there is one.
  std::string RootNodeName(std::string &aPrefix) const;
  std::string RootNodeName() const;
  void setProperty(const std::string &, const std::string &) {}

private:
  void loadBytes(const std::string &bytes, std::optional<TXMLEncoding> encoding);
  pugi::xpath_node_set select(const std::string &path, PXMLNode start) const;

  pugi::xml_document fXML;
};

} // namespace vesk::base
