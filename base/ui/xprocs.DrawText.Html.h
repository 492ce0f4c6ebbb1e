#pragma once
// DrawTextHtml: lays out and draws a text with a small set of HTML-like tags inside a rectangle, with
// word wrapping, left, right or centred alignment and font changes by tag; or only measures it.
//
// Markup: <B> <I> <U> <S> and their closing tags switch the styles on and off (not counted);
// <FONT COLOR=RRGGBB,SIZE=n;FACE=name> pushes the font and changes it, </FONT> pops it; <BR> and a
// carriage return break the line; "&shy;" is a soft hyphen (shown only where the line breaks),
// "&nbsp;" a no-break space, "&&" one ampersand. Any other text in angle brackets is drawn as it
// stands. Tags and entities are recognised without regard to case.
//
// The layout runs over THtmlCanvas, which measures and draws in its current font: TQtHtmlCanvas in
// the program (QFontMetrics, QPainter), a canvas with fixed character widths in the tests. Every call
// tokenises and lays out the text anew.
//
// Threads: the thread that owns the canvas (the GUI thread for TQtHtmlCanvas over a widget).
// Raises: std::out_of_range for an empty text; whatever the canvas raises.

#include "base/ui/Graphics.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QPainter;

namespace vesk::base {

// Horizontal alignment of a text (taLeftJustify, taRightJustify, taCenter).
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// The font state that the markup changes. Color is an explicit colour value (0x00BBGGRR).
struct THtmlFont {
  QString Name;
  double Size = 9; // points
  bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
  TColor Color = clBlack;
  // When not 0, the size in pixels, which stands in for Size until a SIZE attribute sets points.
  int PixelSize = 0;
  bool operator==(const THtmlFont &) const = default;
};

// What the layout measures and draws with. Font is the current font; the markup changes it and the
// routine restores it before it returns.
class THtmlCanvas {
public:
  virtual ~THtmlCanvas() = default;
  THtmlFont Font;
  // Width and height of the text in the current font (the height of a line of that font).
  virtual QSize TextExtent(const QString &text) = 0;
  // Draws the text in the current font with its top left corner at (x, y), background transparent.
  virtual void TextOut(int x, int y, const QString &text) = 0;
};

// The soft hyphen U+00AD and the no-break space U+00A0 as the markup produces them.
inline constexpr char16_t SoftHyphen = 0x00AD;
inline constexpr char16_t NoBreakSpace = 0x00A0;

// One piece of the text after tokenising: a word with its trailing separator (fMode 0) or a whole tag
// (fMode 1). Position and size are set by the layout.
class TTextItem {
public:
  explicit TTextItem(QString text, int mode) : fText(std::move(text)), fMode(mode) {}
  // One layout (ACalcOnly) or draw step of the item; see DrawTextHtml.
  void OutToCanvas(THtmlCanvas &ACanvas, const QRect &ARect, bool ACalcOnly, class TFontStack &AFontStack);

  QString fText;
  int fMode = 0;
  int fx = 0, fy = 0, fwidth = 0, fHeight = 0;
  bool fLastInLine = false;
};

// Saved copies of a canvas's font.
class TFontStack {
public:
  explicit TFontStack(THtmlCanvas &ACanvas) : fCanvas(ACanvas) {}
  void PushFont() { fFonts.push_back(fCanvas.Font); }
  // Puts the top entry back into the canvas's font and removes it; nothing when empty.
  void PopFont();
  bool Empty() const { return fFonts.empty(); }

private:
  THtmlCanvas &fCanvas;
  std::vector<THtmlFont> fFonts;
};

// Draws Text in Rect (its width is the wrapping width, its left and top edges offset the output), or
// with CalcRect only measures it: Rect's bottom edge then becomes the bottom of the laid-out text and
// nothing is drawn. The canvas's font is the starting font and is as it was when the call returns.
void DrawTextHtml(THtmlCanvas &Canvas, const QString &Text, TAlignment Alignment, QRect &Rect, bool CalcRect);

// The steps of DrawTextHtml, open for tests.
namespace html_markup {
// The text with entities, line breaks and the case of the known tags prepared for tokenising.
QString PrepareText(const QString &Text);
// The words and tags of a prepared text, in order.
std::vector<std::unique_ptr<TTextItem>> Tokenise(const QString &Prepared);
// Applies the attributes of a "<FONT ...>" tag to the font.
void ApplyFontAttributes(const QString &Tag, THtmlFont &Font);
// Trim as the product's code had it: characters up to the blank (U+0020) count as blanks.
QString TrimText(const QString &s);
QString TrimRightText(const QString &s);
} // namespace html_markup

// THtmlCanvas over Qt: measures with QFontMetrics of the font, draws with the painter (none: measure
// only). The font's pixel size is turned into points at 96 pixels per inch.
class TQtHtmlCanvas : public THtmlCanvas {
public:
  TQtHtmlCanvas(QPainter *painter, const QFont &font, const QColor &color);
  QSize TextExtent(const QString &text) override;
  void TextOut(int x, int y, const QString &text) override;
  // The Qt font of a markup font state (on the base font given at construction).
  QFont ToQFont(const THtmlFont &font) const;

private:
  QPainter *painter_;
  QFont base_;
};

} // namespace vesk::base
