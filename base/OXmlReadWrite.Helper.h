#pragma once
// A small streaming XML writer (TXMLWriter with its element writers TXMLWriterElement) and the
// element helpers that let a document be written as nested calls, one call per element.
//
// The writer produces UTF-8 (optionally with a byte-order mark) on a stream it does not own. Element
// and attribute names are checked; texts and attribute values are escaped, and characters that XML
// 1.0 cannot hold become "?", so the document is well-formed for any text. Bytes that are not UTF-8
// (file names need not be) are read as Windows-1252, so the name stays recoverable. With indentation on,
// every element starts on its own line, LineBreak and IndentString per level; end tags are indented
// only when asked.
//
// An element writer is a small handle (copy it freely) that is valid while its element is the
// innermost open one; using it otherwise, writing an attribute after the start tag was completed, or
// a bad name, raises EXMLDOMException. Stream errors pass through. One thread.

#include "platform/Stream.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::base {

class EXMLDOMException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum TXMLElementMode { stOpenOnly, stFinish };

class TXMLWriter;

class TXMLWriterElement {
public:
  // Starts a child (completing this start tag first); its start tag stays open for attributes.
  // stFinish closes the child at once (an empty element when nothing follows).
  TXMLWriterElement OpenElementR(std::string_view aElementName, TXMLElementMode aMode = stOpenOnly);
  void Attribute(std::string_view aAttrName, std::string_view aAttrValue);
  // Completes the start tag with ">" when still open, then writes the escaped text; aIndent writes a
  // line break and indentation before it (when the writer indents).
  void Text(std::string_view aText, bool aIndent = true);
  void CData(std::string_view aText, bool aIndent = true);
  // Writes the end tag (after a line break and indentation when aIndent and the writer indents), or
  // "/>" when the start tag is still open.
  void CloseElement(bool aIndent = true);

  const std::string &Name() const { return name_; }

private:
  friend class TXMLWriter;
  TXMLWriterElement(TXMLWriter *writer, std::string name, size_t level, uint64_t id)
      : writer_(writer), name_(std::move(name)), level_(level), id_(id) {}
  TXMLWriter *writer_;
  std::string name_;
  size_t level_; // 1 for the root element
  uint64_t id_;  // unique within its writer: a stale handle never passes for a later sibling
};

class TXMLWriter {
public:
  explicit TXMLWriter(platform::TStream &aStream) : stream_(aStream) {}
  TXMLWriter(const TXMLWriter &) = delete;
  TXMLWriter &operator=(const TXMLWriter &) = delete;

  bool Indent = false;
  std::string IndentString = "  ";
  std::string LineBreak = "\r\n";
  bool WriteBOM = false;

  // <?xml version="1.0" encoding="utf-8"?> (and the byte-order mark when asked). Before anything else.
  void XMLDeclaration(std::string_view aVersion = "1.0", std::string_view aEncoding = "utf-8");
  TXMLWriterElement OpenElementR(std::string_view aElementName, TXMLElementMode aMode = stOpenOnly);
  // Closes every element still open and writes the final line break when indenting.
  void Finish();

private:
  friend class TXMLWriterElement;
  void write(std::string_view bytes);
  void startOutput();
  void completeStartTag();
  void newLine(size_t level);
  void checkInnermost(const TXMLWriterElement &e) const;
  TXMLWriterElement openChild(std::string_view name, size_t level, TXMLElementMode mode);
  void closeInnermost(bool indent);

  platform::TStream &stream_;
  bool started_ = false;
  bool wroteSomething_ = false;
  bool startTagOpen_ = false;
  bool rootClosed_ = false;
  struct OpenElement {
    std::string name;
    uint64_t id;
  };
  std::vector<OpenElement> open_; // the open elements, root first
  uint64_t nextId_ = 0;
  std::vector<bool> hasChildElements_; // per open element
};

// What XMLEscape does with the characters that are not markup.
enum class TXMLCharacters {
  // Read as UTF-8 (a byte that begins no UTF-8 sequence as Windows-1252); characters that XML cannot
  // hold become '?'; CR, and in an attribute also LF and tab, are written as character references so
  // that a parser gives them back (the writer's texts).
  Checked,
  // The bytes as given; only control characters other than tab, LF and CR become '?' (the document
  // model's texts).
  AsGiven,
};

// Escapes a text for element content or (inAttribute) an attribute value in double quotes: "&", "<",
// ">", and in an attribute the double quote.
std::string XMLEscape(std::string_view aText, bool inAttribute,
                      TXMLCharacters aCharacters = TXMLCharacters::Checked);
bool IsValidXMLName(std::string_view aName);

struct TAttribute {
  std::string Name;
  std::string Value;
  static TAttribute New(std::string aName, std::string aValue) {
    return TAttribute{std::move(aName), std::move(aValue)};
  }
  static TAttribute Create(std::string aName, std::string aValue) {
    return New(std::move(aName), std::move(aValue));
  }
};
using TAttributes = std::vector<TAttribute>;

// Writes the children and text of a new element; called once, after its start tag is complete.
using TXMLWriterElementProc = std::function<void(TXMLWriterElement)>;

// The four element-writing operations; the parent must still accept children and stays open.
struct TXMLWriterElementHelper {
  static void AddElement(TXMLWriterElement &aParent, std::string_view aName,
                         const TXMLWriterElementProc &aProc);
  static void AddTextElement(TXMLWriterElement &aParent, std::string_view aName, std::string_view aText,
                             const TXMLWriterElementProc &aProc = nullptr);
  // Content from aProc; the end tag on its own indented line, even when aProc writes nothing. Without
  // aProc an empty-element tag.
  static void AddAttributedElement(TXMLWriterElement &aParent, std::string_view aName,
                                   const TAttributes &aAttributes, const TXMLWriterElementProc &aProc);
  // The text, then aProc's content, then the end tag directly after; empty text and no aProc give an
  // empty-element tag.
  static void AddAttributedTextElement(TXMLWriterElement &aParent, std::string_view aName,
                                       std::string_view aText, const TAttributes &aAttributes,
                                       const TXMLWriterElementProc &aProc);
};

} // namespace vesk::base
