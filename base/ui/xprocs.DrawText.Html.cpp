/*
 * Lays out and draws text that carries a small set of HTML-like tags. PrepareText normalises the
 * markup, Tokenise cuts it into text pieces and tags, and DrawTextHtml walks the items once to
 * place and wrap them and, unless just the height is wanted, once more to draw them at the stored
 * positions. Tags change the canvas font as they are met, so both passes must run in item order
 * and begin with the same font. TFontStack holds the fonts that FONT tags replace. Measuring and
 * output go through THtmlCanvas, which TQtHtmlCanvas implements with Qt fonts and a QPainter.
 */
#include "base/ui/xprocs.DrawText.Html.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace vesk::base {

namespace html_markup {

namespace {

bool IsBlank(QChar c) {
  // A non-breaking space (0xA0) lies above this limit and survives trimming, whereas
  // QString::trimmed would remove it.
  return c.unicode() <= 0x20;
}

// A one- or two-character hexadecimal number, or -1.
int HexPair(const QString &pair) {
  if (pair.isEmpty()) return -1;
  bool ok = false;
  const int v = pair.toInt(&ok, 16);
  // toInt alone would accept a sign, as in "+F". Lower-case letters are refused too, so the caller
  // converts to upper case first.
  for (QChar c : pair)
    if (!c.isDigit() && !(c >= QLatin1Char('A') && c <= QLatin1Char('F'))) return -1;
  return ok ? v : -1;
}

} // namespace

QString TrimText(const QString &s) {
  qsizetype b = 0, e = s.size();
  while (b < e && IsBlank(s[b]))
    ++b;
  while (e > b && IsBlank(s[e - 1]))
    --e;
  return s.mid(b, e - b);
}

QString TrimRightText(const QString &s) {
  qsizetype e = s.size();
  while (e > 0 && IsBlank(s[e - 1]))
    --e;
  return s.left(e);
}

QString PrepareText(const QString &Text) {
  QString s = Text;
  // Runs of ampersands shrink to one: "&&&&" becomes "&&" and then "&".
  while (s.contains(QStringLiteral("&&")))
    s.replace(QStringLiteral("&&"), QStringLiteral("&"));
  // Line feeds go first, so that a CR LF pair yields one "<BR>" from its carriage return.
  s.remove(QLatin1Char('\n'));
  // Replacing a tag with itself while ignoring case turns "<br>" into "<BR>". OutToCanvas compares
  // case-sensitively and depends on this, also for the tags in the loop below.
  s.replace(QStringLiteral("<BR>"), QStringLiteral("<BR>"), Qt::CaseInsensitive);
  s.replace(QLatin1Char('\r'), QStringLiteral("<BR>"));
  s.replace(QStringLiteral("&shy;"), QString(QChar(SoftHyphen)), Qt::CaseInsensitive);
  s.replace(QStringLiteral("&nbsp;"), QString(QChar(NoBreakSpace)), Qt::CaseInsensitive);
  for (const char *tag : {"<B>", "<U>", "<S>", "<I>", "<FONT ", "</B>", "</U>", "</S>", "</I>", "</FONT>"})
    s.replace(QLatin1String(tag), QLatin1String(tag), Qt::CaseInsensitive);
  return s;
}

std::vector<std::unique_ptr<TTextItem>> Tokenise(const QString &Prepared) {
  std::vector<std::unique_ptr<TTextItem>> items;
  QString piece;
  bool inTag = false;
  auto flush = [&](int mode) {
    items.push_back(std::make_unique<TTextItem>(piece, mode));
    piece.clear();
  };
  for (QChar c : Prepared) {
    // The break character stays at the end of its piece, where a line may later wrap: "one
    // two-three" gives "one ", "two-" and "three". Inside a tag nothing splits, so a FONT tag with
    // its attributes stays whole.
    if (!inTag && (c == QLatin1Char(' ') || c == QLatin1Char('-') || c.unicode() == SoftHyphen)) {
      piece += c;
      flush(0);
    } else if (c == QLatin1Char('<')) {
      if (!piece.isEmpty()) flush(0);
      piece = c;
      inTag = true;
    } else if (c == QLatin1Char('>')) {
      piece += c;
      // A ">" without a "<" before it also ends up as mode 1; OutToCanvas turns such an item back
      // into text when it matches no known tag.
      flush(1);
      inTag = false;
    } else {
      piece += c;
    }
  }
  if (!piece.isEmpty()) flush(0);
  return items;
}

void ApplyFontAttributes(const QString &Tag, THtmlFont &Font) {
  // Removes the five characters of "<FONT"; the chop below takes the closing ">".
  QString s = TrimText(Tag.mid(5));
  s.chop(1);
  s = TrimText(s);
  s.remove(QLatin1Char('"'));
  while (s.contains(QStringLiteral("  ")))
    s = TrimText(s.replace(QStringLiteral("  "), QStringLiteral(" ")));
  static const QRegularExpression delimiters(QStringLiteral("[,;]"));
  for (const QString &part : s.split(delimiters)) {
    const QString upper = part.toUpper();
    if (upper.startsWith(QLatin1String("COLOR="))) {
      QString value = part;
      value.remove(QLatin1Char('#'));
      value = TrimText(value.toUpper().mid(6));
      const TColor current = ColorToRGB(Font.Color);
      int channels[3] = {GetRValue(current), GetGValue(current), GetBValue(current)};
      // A channel whose digits are missing or invalid keeps its current value: "FF80" sets red to
      // 255 and green to 128 and leaves blue as it was.
      for (int i = 0; i < 3; ++i)
        if (const int v = HexPair(value.mid(2 * i, 2)); v >= 0) channels[i] = v;
      Font.Color = RGB(channels[0], channels[1], channels[2]);
    } else if (upper.startsWith(QLatin1String("FACE="))) {
      Font.Name = TrimText(part.mid(5));
    } else if (upper.startsWith(QLatin1String("SIZE="))) {
      bool ok = false;
      const int size = part.mid(5).toInt(&ok);
      if (ok) {
        Font.Size = size;
        // ToQFont prefers a pixel size, so it must be cleared for the new point size to take
        // effect.
        Font.PixelSize = 0;
      }
    }
  }
}

} // namespace html_markup

using namespace html_markup;

void TFontStack::PopFont() {
  // A closing tag with nothing left to restore is ignored. Otherwise the whole font comes back,
  // including bold or italic switched on since it was saved.
  if (fFonts.empty()) return;
  fCanvas.Font = fFonts.back();
  fFonts.pop_back();
}

void TTextItem::OutToCanvas(THtmlCanvas &ACanvas, const QRect &ARect, bool ACalcOnly,
                            TFontStack &AFontStack) {
  if (fMode == 1) {
    THtmlFont &font = ACanvas.Font;
    if (fText == QLatin1String("<B>"))
      font.Bold = true;
    else if (fText == QLatin1String("<I>"))
      font.Italic = true;
    else if (fText == QLatin1String("<U>"))
      font.Underline = true;
    else if (fText == QLatin1String("<S>"))
      font.StrikeOut = true;
    else if (fText == QLatin1String("</B>"))
      font.Bold = false;
    else if (fText == QLatin1String("</I>"))
      font.Italic = false;
    else if (fText == QLatin1String("</U>"))
      font.Underline = false;
    else if (fText == QLatin1String("</S>"))
      font.StrikeOut = false;
    else if (fText.startsWith(QLatin1String("<FONT "))) {
      AFontStack.PushFont();
      ApplyFontAttributes(fText, ACanvas.Font);
    } else if (fText == QLatin1String("</FONT>"))
      AFontStack.PopFont();
    else if (fText == QLatin1String("<BR>")) {
      // The break acts while measuring; later items derive their positions from this one, so the
      // drawing pass has nothing to do here.
      if (ACalcOnly) {
        fx = 0;
        fy += ACanvas.TextExtent(QStringLiteral("09gh")).height();
      }
    } else {
      // The change stays in the item, so the drawing pass treats it as text from the start.
      fMode = 0; // not a tag of ours: measured and drawn as it stands
    }
    if (fMode == 1) return;
  }
  if (ACalcOnly) {
    const QSize size = ACanvas.TextExtent(fText);
    fwidth = size.width();
    fHeight = size.height();
    // Trailing blanks do not count towards the limit. In a width of 100, a word of 38 plus a blank
    // of 4 at x = 60 ends at 98 and stays, although with its blank it reaches 102.
    if (ACanvas.TextExtent(TrimRightText(fText)).width() + fx > ARect.width()) {
      fy += fHeight;
      fx = 0;
    }
  } else {
    ACanvas.TextOut(fx, fy, TrimRightText(fText));
  }
}

namespace {

void AlignLines(std::vector<std::unique_ptr<TTextItem>> &items, TAlignment alignment, int width) {
  std::vector<TTextItem *> line;
  auto shiftLine = [&] {
    if (line.empty()) return;
    int right = line.front()->fx + line.front()->fwidth;
    for (TTextItem *item : line)
      right = std::max(right, item->fx + item->fwidth);
    // In a width of 200, a line ending at 140 leaves 60: right alignment shifts it by 60, centring
    // by 30.
    int shift = width - right;
    if (alignment == TAlignment::taCenter) shift /= 2;
    for (TTextItem *item : line)
      item->fx += shift;
    line.clear();
  };
  int lineTop = -100;
  for (auto &item : items) {
    if (item->fMode != 0) continue;
    // A new fy ends the collected line; the call after the loop handles the last one, which no
    // later item closes.
    if (item->fy != lineTop) {
      shiftLine();
      lineTop = item->fy;
    }
    line.push_back(item.get());
  }
  shiftLine();
}

} // namespace

void DrawTextHtml(THtmlCanvas &Canvas, const QString &Text, TAlignment Alignment, QRect &Rect,
                  bool CalcRect) {
  if (Text.isEmpty()) throw std::out_of_range("DrawTextHtml: the text is empty");
  const THtmlFont entryFont = Canvas.Font;
  try {
    std::vector<std::unique_ptr<TTextItem>> items = Tokenise(PrepareText(Text));
    TFontStack stack(Canvas);
    // Two copies are saved: with balanced FONT tags, one restores the starting font for the
    // drawing pass and the other restores it for the caller at the end.
    stack.PushFont();
    stack.PushFont();

    for (size_t i = 0; i < items.size(); ++i) {
      TTextItem &item = *items[i];
      TTextItem &prev = i > 0 ? *items[i - 1] : item;
      // An item starts at the right edge of the one before it; OutToCanvas then decides whether it
      // has to move to the next line.
      item.fx = prev.fx + prev.fwidth;
      item.fy = prev.fy;
      item.OutToCanvas(Canvas, Rect, true, stack);
      if (i == 0) continue; // the first item has no previous one to finish
      // The item has opened a new line, so the previous one ends its line. Its blanks go and its
      // width is measured again, so that alignment counts visible text.
      if (item.fy > prev.fy) {
        prev.fLastInLine = true;
        prev.fText = TrimText(prev.fText);
        prev.fwidth = Canvas.TextExtent(prev.fText).width();
      } else if (prev.fText.endsWith(QChar(SoftHyphen))) {
        // No break happened at the soft hyphen, so it disappears and the item moves left by its
        // width. At a line end it stays and is shown as a hyphen.
        prev.fText.chop(1);
        item.fx -= Canvas.TextExtent(QString(QChar(SoftHyphen))).width();
      }
    }

    // This must precede the shift by Rect's corner, because AlignLines measures from x = 0.
    if (Alignment != TAlignment::taLeftJustify) AlignLines(items, Alignment, Rect.width());

    if (Rect.left() != 0 || Rect.top() != 0)
      for (auto &item : items)
        if (item->fMode == 0) {
          item->fx += Rect.left();
          item->fy += Rect.top();
        }

    stack.PopFont();
    if (CalcRect) {
      // With a top of 10 and two lines of 16, bottom becomes 42 and the rectangle 32 high. Without
      // any text item the height is 0; the width is left unchanged in both cases.
      int bottom = Rect.top();
      for (auto &item : items)
        if (item->fMode == 0) bottom = std::max(bottom, item->fy + item->fHeight);
      Rect.setBottom(bottom - 1); // QRect's bottom is inclusive: the height is bottom - top
    } else {
      for (auto &item : items)
        item->OutToCanvas(Canvas, Rect, false, stack);
    }
    while (!stack.Empty())
      stack.PopFont();
  } catch (...) {
    // An exception in the middle of a pass may leave a tag's font set, so the caller's font is put
    // back before rethrowing.
    Canvas.Font = entryFont;
    throw;
  }
}

// --- Qt canvas -------------------------------------------------------------------------------------

namespace {

// What Qt draws for a soft hyphen is nothing; one that is left at a line end is drawn (and measured)
// as the hyphen it stands for.
QString Shown(const QString &text) {
  QString s = text;
  s.replace(QChar(SoftHyphen), QLatin1Char('-'));
  return s;
}

} // namespace

TQtHtmlCanvas::TQtHtmlCanvas(QPainter *painter, const QFont &font, const QColor &color)
    : painter_(painter), base_(font) {
  Font.Name = font.family();
  if (font.pixelSize() > 0) {
    Font.PixelSize = font.pixelSize();
    // Converts at 96 pixels per inch: 16 pixels give 12 points. PixelSize stays in charge until a
    // SIZE attribute clears it.
    Font.Size = font.pixelSize() * 72.0 / 96.0;
  } else {
    Font.Size = font.pointSizeF();
  }
  Font.Bold = font.bold();
  Font.Italic = font.italic();
  Font.Underline = font.underline();
  Font.StrikeOut = font.strikeOut();
  Font.Color = FromQColor(color);
  if (painter_) painter_->setBrush(Qt::NoBrush);
}

QFont TQtHtmlCanvas::ToQFont(const THtmlFont &f) const {
  // Starting from the base font keeps settings that THtmlFont does not carry, such as the style
  // strategy.
  QFont q = base_;
  q.setFamily(f.Name);
  // QFont does not accept a point size of zero or less, so such a size becomes 1.
  if (f.PixelSize > 0)
    q.setPixelSize(f.PixelSize);
  else
    q.setPointSizeF(f.Size > 0 ? f.Size : 1);
  q.setBold(f.Bold);
  q.setItalic(f.Italic);
  q.setUnderline(f.Underline);
  q.setStrikeOut(f.StrikeOut);
  return q;
}

QSize TQtHtmlCanvas::TextExtent(const QString &text) {
  const QFont q = ToQFont(Font);
  // Measuring for the painter's device keeps the widths in line with what TextOut draws there.
  const QFontMetrics fm = painter_ ? QFontMetrics(q, painter_->device()) : QFontMetrics(q);
  return {fm.horizontalAdvance(Shown(text)), fm.height()};
}

void TQtHtmlCanvas::TextOut(int x, int y, const QString &text) {
  if (!painter_) return;
  const QFont q = ToQFont(Font);
  painter_->setFont(q);
  painter_->setPen(ToQColor(Font.Color));
  // drawText expects the baseline while y is the top of the line, hence the added ascent.
  painter_->drawText(x, y + QFontMetrics(q, painter_->device()).ascent(), Shown(text));
}

} // namespace vesk::base
