/*
 * Writes an XML document piece by piece straight to a stream, with escaping and optional
 * indentation. The writer keeps a stack of open elements, and each element handle carries the id
 * of its entry, so that only the innermost open element can be written to or closed. A start tag
 * stays open until content or a child arrives, which is what allows attributes to follow and an
 * element without content to end in "/>". The order is declaration, one root element, its content,
 * then Finish, which closes whatever is still open. The helpers at the end wrap opening, filling
 * and closing into one call.
 */
#include "base/OXmlReadWrite.Helper.h"

#include "platform/TextEncoding.h"

namespace vesk::base {
namespace {

// Calls emit with each character of text as UTF-8 that an XML 1.0 document can hold. A byte that
// begins no valid UTF-8 sequence (file names need not be UTF-8) is read as Windows-1252, which
// keeps the document well-formed and the original byte recoverable; a code point XML cannot hold
// (control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF) is
// replaced. emit gets the code point and its UTF-8 bytes.
template <class Emit> void forEachXmlChar(std::string_view text, char32_t replacement, Emit &&emit) {
  std::string utf8;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    char32_t cp = 0;
    if (platform::DecodeUtf8Char(text, pos, cp)) {
      utf8.assign(text.substr(start, pos - start));
    } else {
      // Only the one byte at start is converted, and decoded again to get its code point: a lone
      // 0xE4 becomes U+00E4 in two UTF-8 bytes. The loop relies on DecodeUtf8Char having moved pos
      // past the bad byte, as nothing here advances it.
      utf8 = platform::Cp1252ToUtf8(text.substr(start, 1));
      size_t p = 0;
      platform::DecodeUtf8Char(utf8, p, cp);
    }
    const bool allowed =
        cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
    if (!allowed) {
      cp = replacement;
      utf8.clear();
      platform::AppendUtf8(utf8, cp);
    }
    emit(cp, std::string_view(utf8));
  }
}

// Works on single bytes: from 0x80 up all are accepted here, and IsValidXMLName checks afterwards
// that they form UTF-8. A digit, "-" or "." may follow but not begin a name, so "a1" passes and
// "1a" does not.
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
  // Names are written as they stand, so they must be UTF-8 already.
  char32_t cp = 0;
  for (size_t pos = 0; pos < aName.size();)
    if (!platform::DecodeUtf8Char(aName, pos, cp) || cp == 0xFFFE || cp == 0xFFFF) return false;
  return true;
}

// Checked mode goes character by character, repairs invalid UTF-8 and writes line ends and tabs as
// references where a parser would alter them. The other mode goes byte by byte, passes bytes from
// 0x80 up unchanged and keeps CR, LF and tab raw. Both replace forbidden control characters by
// "?".
std::string XMLEscape(std::string_view aText, bool inAttribute, TXMLCharacters aCharacters) {
  const bool checked = aCharacters == TXMLCharacters::Checked;
  std::string out;
  out.reserve(aText.size() + aText.size() / 8);
  const auto put = [&](char32_t c, std::string_view utf8) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    // Escaping ">" everywhere also keeps "]]>" out of plain text, where XML forbids it.
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += inAttribute ? "&quot;" : "\"";
      break;
    case '\r':
      out += checked ? "&#13;" : "\r"; // a parser would turn a raw CR into LF
      break;
    case '\n':
      // A parser turns a raw line feed or tab in an attribute value into a space; the reference
      // preserves it. In element text both survive as they are.
      out += checked && inAttribute ? "&#10;" : "\n";
      break;
    case '\t':
      out += checked && inAttribute ? "&#9;" : "\t";
      break;
    default:
      out += utf8;
      break;
    }
  };
  if (checked) {
    forEachXmlChar(aText, U'?', put);
    return out;
  }
  for (const char &byte : aText) {
    const auto c = static_cast<unsigned char>(byte);
    // Control characters other than tab and line ends cannot stand in an XML 1.0 document, not even
    // as references.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      put(U'?', "?");
    else
      put(c, std::string_view(&byte, 1));
  }
  return out;
}

// ---- writer

void TXMLWriter::write(std::string_view bytes) {
  stream_.WriteBuffer(bytes.data(), bytes.size());
  wroteSomething_ = true;
}

// Runs before the first output of either kind, declaration or root, so the byte-order mark can
// only stand at the very start.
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

// Every kind of content calls this first; once the ">" is out, Attribute refuses further
// attributes.
void TXMLWriter::completeStartTag() {
  if (!startTagOpen_) return;
  write(">");
  startTagOpen_ = false;
}

// The root has level 1 and gets no indentation; level 3 gets a line break and two IndentStrings.
// Without Indent nothing is written.
void TXMLWriter::newLine(size_t level) {
  if (!Indent) return;
  std::string s = LineBreak;
  for (size_t i = 1; i < level; ++i)
    s += IndentString;
  write(s);
}

// Compares ids, not names, since nested elements may share a name. A handle whose element is
// closed, or which still has an open child, fails here.
void TXMLWriter::checkInnermost(const TXMLWriterElement &e) const {
  if (e.writer_ != this || open_.empty() || open_.back().id != e.id_)
    throw EXMLDOMException("Element \"" + e.name_ + "\" is not the innermost open element");
}

TXMLWriterElement TXMLWriter::OpenElementR(std::string_view aElementName, TXMLElementMode aMode) {
  // rootClosed_ stays set after the root has ended, so a second root is refused then too.
  if (!open_.empty() || rootClosed_) throw EXMLDOMException("A document has one root element");
  return openChild(aElementName, 1, aMode);
}

TXMLWriterElement TXMLWriter::openChild(std::string_view name, size_t level, TXMLElementMode mode) {
  // Checked before anything is written, so a bad name leaves the output and the parent's start tag
  // untouched.
  if (!IsValidXMLName(name)) throw EXMLDOMException("Invalid element name \"" + std::string(name) + "\"");
  startOutput();
  completeStartTag();
  // A root that is the first output gets no line break before it; one after a declaration does.
  if (level > 1 || wroteSomething_) newLine(level);
  write("<" + std::string(name));
  const uint64_t id = ++nextId_;
  open_.push_back({std::string(name), id});
  startTagOpen_ = true;
  TXMLWriterElement element(this, std::string(name), level, id);
  // The element ends at once as "/>", and the returned handle is already closed: using it raises.
  if (mode == stFinish) closeInnermost(false);
  return element;
}

void TXMLWriter::closeInnermost(bool indent) {
  if (startTagOpen_) {
    write("/>");
    startTagOpen_ = false;
  } else {
    // The element is still on the stack, so the stack's size is its own level and the end tag
    // lines up with its start tag.
    if (indent) newLine(open_.size());
    write("</" + open_.back().name + ">");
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
  // Empty text writes nothing, but the start tag is completed by now, so the element will end in
  // "</name>" instead of "/>". The helpers use this.
  if (!aText.empty()) writer_->write(XMLEscape(aText, false));
}

void TXMLWriterElement::CData(std::string_view aText, bool aIndent) {
  writer_->checkInnermost(*this);
  writer_->completeStartTag();
  if (aIndent) writer_->newLine(level_ + 1);
  // The text "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>", which a parser reads back as the
  // same characters. The opening mark is 9 characters long, so a size of at least 12 means the
  // three compared characters all come from the text.
  std::string out = "<![CDATA[";
  forEachXmlChar(aText, U'?', [&](char32_t c, std::string_view utf8) {
    out += utf8;
    // A CDATA section cannot hold its own end: split it between "]]" and ">".
    if (c == '>' && out.size() >= 12 && out.compare(out.size() - 3, 3, "]]>") == 0)
      out.insert(out.size() - 1, "]]><![CDATA[");
  });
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
    // Completes the start tag before aProc runs: aProc can add content but no attributes to child,
    // and an element for which it writes nothing still gets an end tag. Without aProc the element
    // ends in "/>".
    child.Text("", false);
    aProc(child);
  }
  // aProc must have closed the elements it opened, otherwise child is not the innermost one and
  // this raises.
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
    // Text that is not empty has completed the start tag already; only the empty case needs it
    // done here.
    if (aText.empty()) child.Text("", false);
    aProc(child);
  }
  // No line break before the end tag, as it would become part of the element's text.
  child.CloseElement(false);
}

} // namespace vesk::base
