#include "base/OXmlReadWrite.Helper.h"

namespace vesk::base {
namespace {

bool isNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameChar(unsigned char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

bool IsValidXMLName(std::string_view aName) {
  if (aName.empty() || !isNameStart(static_cast<unsigned char>(aName[0]))) return false;
  for (char c : aName)
    if (!isNameChar(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string XMLEscape(std::string_view aText, bool inAttribute) {
  std::string out;
  out.reserve(aText.size() + aText.size() / 8);
  for (char ch : aText) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += inAttribute ? "&quot;" : "\"";
      break;
    case '\r':
      out += "&#13;";
      break; // a parser would turn a raw CR into LF
    case '\n':
      out += inAttribute ? "&#10;" : "\n";
      break;
    case '\t':
      out += inAttribute ? "&#9;" : "\t";
      break;
    default:
      out += c < 0x20 ? '?' : ch;
      break; // XML 1.0 cannot hold other control characters
    }
  }
  return out;
}

// ---- writer

void TXMLWriter::write(std::string_view bytes) {
  stream_.WriteBuffer(bytes.data(), bytes.size());
  wroteSomething_ = true;
}

void TXMLWriter::startOutput() {
  if (started_) return;
  started_ = true;
  if (WriteBOM) write("\xEF\xBB\xBF");
}

void TXMLWriter::XMLDeclaration(std::string_view aVersion, std::string_view aEncoding) {
  if (started_) throw EXMLDOMException("The XML declaration must come first");
  startOutput();
  write("<?xml version=\"" + XMLEscape(aVersion, true) + "\" encoding=\"" + XMLEscape(aEncoding, true) +
        "\"?>");
}

void TXMLWriter::completeStartTag() {
  if (!startTagOpen_) return;
  write(">");
  startTagOpen_ = false;
}

void TXMLWriter::newLine(size_t level) {
  if (!Indent) return;
  std::string s = LineBreak;
  for (size_t i = 1; i < level; ++i)
    s += IndentString;
  write(s);
}

void TXMLWriter::checkInnermost(const TXMLWriterElement &e) const {
  if (e.writer_ != this || e.level_ != open_.size())
    throw EXMLDOMException("Element \"" + e.name_ + "\" is not the innermost open element");
}

TXMLWriterElement TXMLWriter::OpenElementR(std::string_view aElementName, TXMLElementMode aMode) {
  if (!open_.empty() || rootClosed_) throw EXMLDOMException("A document has one root element");
  return openChild(aElementName, 1, aMode);
}

TXMLWriterElement TXMLWriter::openChild(std::string_view name, size_t level, TXMLElementMode mode) {
  if (!IsValidXMLName(name)) throw EXMLDOMException("Invalid element name \"" + std::string(name) + "\"");
  startOutput();
  completeStartTag();
  if (level > 1 || wroteSomething_) newLine(level);
  write("<" + std::string(name));
  open_.emplace_back(name);
  startTagOpen_ = true;
  TXMLWriterElement element(this, std::string(name), level);
  if (mode == stFinish) closeInnermost(false);
  return element;
}

void TXMLWriter::closeInnermost(bool indent) {
  if (startTagOpen_) {
    write("/>");
    startTagOpen_ = false;
  } else {
    if (indent) newLine(open_.size());
    write("</" + open_.back() + ">");
  }
  open_.pop_back();
  if (open_.empty()) rootClosed_ = true;
}

void TXMLWriter::Finish() {
  while (!open_.empty())
    closeInnermost(true);
  if (Indent && wroteSomething_) write(LineBreak);
}

// ---- element writer

TXMLWriterElement TXMLWriterElement::OpenElementR(std::string_view aElementName, TXMLElementMode aMode) {
  writer_->checkInnermost(*this);
  return writer_->openChild(aElementName, level_ + 1, aMode);
}

void TXMLWriterElement::Attribute(std::string_view aAttrName, std::string_view aAttrValue) {
  writer_->checkInnermost(*this);
  if (!writer_->startTagOpen_)
    throw EXMLDOMException("Attribute \"" + std::string(aAttrName) + "\" after the start tag of \"" + name_ +
                           "\" was completed");
  if (!IsValidXMLName(aAttrName))
    throw EXMLDOMException("Invalid attribute name \"" + std::string(aAttrName) + "\"");
  writer_->write(" " + std::string(aAttrName) + "=\"" + XMLEscape(aAttrValue, true) + "\"");
}

void TXMLWriterElement::Text(std::string_view aText, bool aIndent) {
  writer_->checkInnermost(*this);
  writer_->completeStartTag();
  if (aIndent) writer_->newLine(level_ + 1);
  if (!aText.empty()) writer_->write(XMLEscape(aText, false));
}

void TXMLWriterElement::CData(std::string_view aText, bool aIndent) {
  writer_->checkInnermost(*this);
  writer_->completeStartTag();
  if (aIndent) writer_->newLine(level_ + 1);
  std::string out = "<![CDATA[";
  for (size_t i = 0; i < aText.size(); ++i) {
    const auto c = static_cast<unsigned char>(aText[i]);
    if (aText.compare(i, 3, "]]>") == 0) {
      out += "]]]]><![CDATA[>"; // a CDATA section cannot hold its own end
      i += 2;
    } else {
      out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? '?' : aText[i];
    }
  }
  out += "]]>";
  writer_->write(out);
}

void TXMLWriterElement::CloseElement(bool aIndent) {
  writer_->checkInnermost(*this);
  writer_->closeInnermost(aIndent);
}

// ---- helpers

void TXMLWriterElementHelper::AddElement(TXMLWriterElement &aParent, std::string_view aName,
                                         const TXMLWriterElementProc &aProc) {
  AddAttributedElement(aParent, aName, {}, aProc);
}

void TXMLWriterElementHelper::AddTextElement(TXMLWriterElement &aParent, std::string_view aName,
                                             std::string_view aText, const TXMLWriterElementProc &aProc) {
  AddAttributedTextElement(aParent, aName, aText, {}, aProc);
}

void TXMLWriterElementHelper::AddAttributedElement(TXMLWriterElement &aParent, std::string_view aName,
                                                   const TAttributes &aAttributes,
                                                   const TXMLWriterElementProc &aProc) {
  TXMLWriterElement child = aParent.OpenElementR(aName, stOpenOnly);
  for (const TAttribute &a : aAttributes)
    child.Attribute(a.Name, a.Value);
  if (aProc) {
    child.Text("", false);
    aProc(child);
  }
  child.CloseElement(true);
}

void TXMLWriterElementHelper::AddAttributedTextElement(TXMLWriterElement &aParent, std::string_view aName,
                                                       std::string_view aText, const TAttributes &aAttributes,
                                                       const TXMLWriterElementProc &aProc) {
  TXMLWriterElement child = aParent.OpenElementR(aName, stOpenOnly);
  for (const TAttribute &a : aAttributes)
    child.Attribute(a.Name, a.Value);
  if (!aText.empty()) child.Text(aText, false);
  if (aProc) {
    if (aText.empty()) child.Text("", false);
    aProc(child);
  }
  child.CloseElement(false);
}

} // namespace vesk::base
