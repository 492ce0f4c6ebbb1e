/*
 * Does the colour arithmetic and painting that controls share: blends and HSL shifts, gradients,
 * text with halo or ellipsis, soft shadows, glyphs, and the conversion of icons and bitmaps to PNG
 * images. The colour routines resolve their input to explicit channels first, and their results
 * feed the fills and the text background. Pictures that cost time to build are kept: shaded
 * columns in the process-wide cache under a key made from their inputs, shadow parts inside their
 * TDropShadow until a property changes. Turned text, shadows on a background and some glyphs go
 * through a temporary bitmap, whose painter must end before the bitmap is read.
 */
#include "base/ui/XGraphic.h"

#include "base/ui/XGraphic.ImageList.h"
#include "base/ui/XGraphic.Png.h"
#include "platform/NumberFormat.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vesk::base {

using platform::MulDiv;
using platform::Round;

// Process-wide switch that GreyColor reads without a lock on each call, and DesaturateColor
// through it; a change affects later calls only.
bool WeightedGrey = true;

namespace {

constexpr double kPi = std::numbers::pi;

// Takes 64 bits so that a rounded value outside 0..255 arrives whole and is limited here, not cut
// to its low byte by a narrowing cast.
int clampByte(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, 0, 255));
}

} // namespace

// --- colour routines

TRGBTriple ColorToRGBTriple(TColor color) {
  const TColor c = ColorToRGB(color);
  return {uint8_t(GetRValue(c)), uint8_t(GetGValue(c)), uint8_t(GetBValue(c))};
}

// Works on each channel separately; the clamp matters when the factor lies outside 0..1 and the
// result overshoots. Example: channels 0 and 200 with factor 0.25 give 0 + 200 * 0.75 = 150.
TColor BlendColors(TColor color1, TColor color2, double factor) {
  const TColor c1 = ColorToRGB(color1), c2 = ColorToRGB(color2);
  auto channel = [factor](int a, int b) { return clampByte(Round(a + (b - a) * (1.0 - factor))); };
  return RGB(channel(GetRValue(c1), GetRValue(c2)), channel(GetGValue(c1), GetGValue(c2)),
             channel(GetBValue(c1), GetBValue(c2)));
}

THSLTriple ColorToHSL(TColor color) {
  const TRGBTriple rgb = ColorToRGBTriple(color);
  const double r = rgb.Red / 255.0, g = rgb.Green / 255.0, b = rgb.Blue / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2;
  // Greys leave here with hue and saturation 0. This also keeps the divisions below defined, since
  // d is 0 for a grey and 2 - mx - mn is 0 for white.
  if (mx == mn) return {0, 0, uint8_t(Round(l * 240))};
  const double d = mx - mn;
  const double s = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
  double h = 0;
  // With ties the later maximum wins.
  if (r == mx) h = (g - b) / d;
  // The offsets 2 and 4 place green and blue a third and two thirds round a circle of six
  // sextants. Magenta (255, 0, 255) first gets -1 from red, then 5 from blue, so its hue is 5 * 40
  // = 200.
  if (g == mx) h = (b - r) / d + 2;
  if (b == mx) h = (r - g) / d + 4;
  int64_t hue = Round(h * 40);
  // Only the red case can be negative, for colours between magenta and red. Example: (255, 0, 128)
  // gives about -20.1, rounded to -20, stored as 220; without the shift the cast to a byte would
  // wrap it to another hue.
  if (h * 40 < 0) hue += 240;
  return {uint8_t(hue), uint8_t(Round(s * 240)), uint8_t(Round(l * 240))};
}

TColor HSLToColor(THSLTriple hsl) {
  const double s = hsl.Saturation / 240.0, l = hsl.Lightness / 240.0;
  // Without saturation the hue has no meaning, so the lightness alone sets all three channels.
  if (s == 0) {
    const int v = clampByte(Round(l * 255));
    return RGB(v, v, v) | 0x02000000;
  }
  // m2 is the highest and m1 the lowest channel value; their mean is the lightness. Pure red (0,
  // 240, 120) has l = 0.5 and s = 1, so m2 = 1 and m1 = 0.
  const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
  const double m1 = 2 * l - m2;
  const double h = hsl.Hue * 360.0 / 240.0;
  // Channel value at an angle in degrees: rising over 0..60, at the top to 180, falling to 240,
  // then at the bottom. Red and blue call it 120 degrees ahead of and behind the hue, which can
  // leave 0..360 by at most one turn, so one correction is enough.
  auto f = [m1, m2](double x) {
    if (x > 360) x -= 360;
    if (x < 0) x += 360;
    if (x < 60) return m1 + (m2 - m1) * x / 60;
    if (x < 180) return m2;
    if (x < 240) return m1 + (m2 - m1) * (240 - x) / 60;
    return m1;
  };
  return RGB(clampByte(Round(f(h + 120) * 255)), clampByte(Round(f(h) * 255)),
             clampByte(Round(f(h - 120) * 255))) |
         0x02000000;
}

TColor ChangeLightness(TColor color, double factor) {
  factor = std::clamp(factor, -1.0, 1.0);
  // Skips the trip through HSL, whose byte-sized steps could change the colour slightly, and does
  // not add the high byte 0x02 that the other path returns.
  if (factor == 0) return ColorToRGB(color);
  THSLTriple hsl = ColorToHSL(color);
  // The factor is a share of the distance left to black or white, not an absolute step. From
  // lightness 120, factor 0.5 gives 180 and -0.5 gives 60; factor 1 reaches white and -1 black.
  int64_t l = hsl.Lightness;
  if (factor < 0)
    l -= Round(l * -factor);
  else
    l += Round((240 - l) * factor);
  hsl.Lightness = uint8_t(std::clamp<int64_t>(l, 0, 240));
  return HSLToColor(hsl);
}

TColor DarkenColor(TColor color, double factor) {
  return ChangeLightness(color, -factor);
}
TColor LightenColor(TColor color, double factor) {
  return ChangeLightness(color, factor);
}

TColor GreyColor(TColor color) {
  const TRGBTriple c = ColorToRGBTriple(color);
  const double g =
      WeightedGrey ? 0.3 * c.Red + 0.59 * c.Green + 0.11 * c.Blue : (c.Red + c.Green + c.Blue) / 3.0;
  const int v = clampByte(Round(g));
  return RGB(v, v, v);
}

TColor DesaturateColor(TColor color, double factor) {
  return BlendColors(GreyColor(color), color, factor);
}

double ColorBrightness(TColor color) {
  const TRGBTriple c = ColorToRGBTriple(color);
  return (c.Red + c.Green + c.Blue) / 765.0;
}

double ColorBrightnessDifference(TColor color1, TColor color2) {
  return std::abs(ColorBrightness(color1) - ColorBrightness(color2));
}

// The factor is the share of white or black in the result, so 0 returns the colour itself and 1
// pure white or black. A brightness equal to the threshold takes black.
TColor ContrastBlendColor(TColor color, double factor, double threshold) {
  return BlendColors(ColorBrightness(color) < threshold ? clWhite : clBlack, color, factor);
}

// --- fills

void FillRectSolid(QPainter &dc, const QRect &rect, TColor color) {
  dc.fillRect(rect, ToQColor(color));
}

void GradientFillRect(QPainter &dc, const QRect &rect, TColor color1, TColor color2, int direction) {
  // Dropping the high byte lets colours with equal channels compare equal even if only one carries
  // the mark of an HSL result.
  const TColor c1 = ColorToRGB(color1) & 0xFFFFFF, c2 = ColorToRGB(color2) & 0xFFFFFF;
  if (c1 == c2) {
    FillRectSolid(dc, rect, color1);
    return;
  }
  const bool horizontal = direction == 1;
  const int extent = horizontal ? rect.width() : rect.height();
  if (extent <= 0 || (horizontal ? rect.height() : rect.width()) <= 0) return;
  const int n = std::min(extent, 256);
  int start = 0;
  for (int i = 0; i < n; ++i) {
    // Each band ends at a rounded share of the whole extent and the next starts there, so rounding
    // leaves no gap or overlap, and the last band ends exactly at the extent. Example: 1000 pixels
    // in 256 bands end at 4, 8, 12 and so on.
    const int end = MulDiv(extent, i + 1, n);
    // Dividing by n - 1 gives the first band exactly the first colour and the last band exactly
    // the second. A single band takes the first colour, as the division would be by zero.
    auto channel = [i, n](int a, int b) { return n == 1 ? a : a + MulDiv(b - a, i, n - 1); };
    const QColor band(channel(GetRValue(c1), GetRValue(c2)), channel(GetGValue(c1), GetGValue(c2)),
                      channel(GetBValue(c1), GetBValue(c2)));
    if (end > start) {
      const QRect r = horizontal ? QRect(rect.left() + start, rect.top(), end - start, rect.height())
                                 : QRect(rect.left(), rect.top() + start, rect.width(), end - start);
      dc.fillRect(r, band);
    }
    start = end;
    if (end >= extent) break;
  }
}

// Reads the brush colour before anything else, as it is the base of the shading and part of the
// key. The brush is made clear at the end even when the rectangle is empty and nothing was drawn.
void FillRectBlended(QPainter &canvas, const QRect &rect, TColor color, double factor) {
  const TColor brush = FromQColor(canvas.brush().color());
  const int h = std::min(rect.height(), 128);
  if (h > 0 && rect.width() > 0) {
    TColor target;
    std::string key;
    if ((ColorToRGB(color) & 0xFFFFFF) == clWhite && factor == 1) {
      target = clWhite;
    } else {
      target = BlendColors(color, brush, std::clamp(factor, 0.0, 1.0));
    }
    // The key must name each input the column depends on: brush, target and height. White targets
    // use the shorter form without the target; a new input to the shading has to go into both
    // forms.
    if (target == clWhite)
      key = std::to_string(brush) + ";" + std::to_string(h);
    else
      key = std::to_string(brush) + ";" + std::to_string(target) + ";" + std::to_string(h) + "Rx2";
    // The lambda runs while the cache holds its non-recursive mutex, so it must not call the cache
    // itself, or the thread would block on its own lock.
    auto column = GraphicCacheList().GetOrAdd(key, [&] {
      auto bmp = std::make_shared<TBitmap>(1, h, TPixelFormat::pf32bit, brush);
      // Only the upper half is written; the rest keeps the brush colour the bitmap was filled
      // with. The sine peaks at row 2, where the target has a share of 75 percent, and fades
      // towards the middle: at height 128, row 64 is about 96 percent brush colour.
      for (int y = 0; y <= h / 2 && y < h; ++y)
        bmp->SetPixel(0, y,
                      BlendColors(brush, target, 1 - 0.75 * std::sin(((y - 2) / double(h)) * kPi + kPi / 2)));
      return bmp;
    });
    // If other code stored a different kind of graphic under this key, the cast gives null and
    // nothing is drawn. The shared reference keeps the column alive while it is drawn outside the
    // lock.
    if (auto bmp = std::dynamic_pointer_cast<TBitmap>(column)) bmp->StretchDraw(canvas, rect);
  }
  canvas.setBrush(QBrush(canvas.brush().color(), Qt::NoBrush));
}

// --- graphic cache

void TGraphicCacheList::Add(const std::string &key, GraphicPtr graphic) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FItems.emplace(key, std::move(graphic)).second)
    throw EGraphicCacheError("Duplikate nicht zulässig: " + key);
}

void TGraphicCacheList::AddOrSetValue(const std::string &key, GraphicPtr graphic) {
  std::lock_guard<std::mutex> lock(FLock);
  FItems[key] = std::move(graphic);
}

// On a miss the output is reset, so a caller never keeps a graphic from an earlier lookup; the
// typed lookups below rely on that and on a cast of null giving null.
bool TGraphicCacheList::TryGetValue(const std::string &key, GraphicPtr &graphic) const {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FItems.find(key);
  if (it == FItems.end()) {
    graphic.reset();
    return false;
  }
  graphic = it->second;
  return true;
}

bool TGraphicCacheList::TryGetBitmap(const std::string &key, std::shared_ptr<TBitmap> &bitmap) const {
  GraphicPtr g;
  TryGetValue(key, g);
  bitmap = std::dynamic_pointer_cast<TBitmap>(g);
  return bitmap != nullptr;
}

bool TGraphicCacheList::TryGetPngImage(const std::string &key, std::shared_ptr<TPngImage> &png) const {
  GraphicPtr g;
  TryGetValue(key, g);
  png = std::dynamic_pointer_cast<TPngImage>(g);
  return png != nullptr;
}

bool TGraphicCacheList::Remove(const std::string &key) {
  std::lock_guard<std::mutex> lock(FLock);
  return FItems.erase(key) > 0;
}

// Swaps the map out under the lock and lets the old one go after the lock is released, so graphics
// are destroyed without blocking other threads or running destructors under the mutex.
void TGraphicCacheList::Clear() {
  std::map<std::string, GraphicPtr> old;
  {
    std::lock_guard<std::mutex> lock(FLock);
    old.swap(FItems);
  }
}

int TGraphicCacheList::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int>(FItems.size());
}

TGraphicCacheList &GraphicCacheList() {
  // A function-local static, which the language initialises once even when several threads make
  // the first call together.
  static TGraphicCacheList cache;
  return cache;
}

// --- text boxes

namespace {

// Relies on the order of TTextAlignment: the remainder by 3 is the column, the quotient the row.
// txaCenterRight is 5, so 5 % 3 = 2 is right and 5 / 3 = 1 is the vertical centre. AlignAbsolute
// keeps left and right from being mirrored in right-to-left text.
int qtAlignment(TTextAlignment a) {
  static constexpr int horizontal[3] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
  static constexpr int vertical[3] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
  const int i = static_cast<int>(a);
  return horizontal[i % 3] | vertical[i / 3] | Qt::AlignAbsolute;
}

// The text without its mnemonic marks ("&&" stays one "&").
QString withoutMnemonics(const QString &text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&')) {
      if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) out += text[++i];
      continue;
    }
    out += text[i];
  }
  return out;
}

// A wrapped text that is higher than the box: the lines that fit, the last of them ending in "…".
QString elideWrapped(const QFont &font, const QString &text, const QRect &box, bool noPrefix) {
  const QFontMetrics fm(font);
  const int flags = Qt::TextWordWrap | Qt::TextExpandTabs | (noPrefix ? 0 : Qt::TextShowMnemonic);
  // Measures with a practically unlimited height, so that the text's full wrapped height can be
  // compared with the box. Text that fits goes back unchanged with its mnemonics; a box without
  // width cannot be wrapped into and is left alone too.
  if (box.width() <= 0 ||
      fm.boundingRect(QRect(0, 0, box.width(), 1 << 20), flags, text).height() <= box.height())
    return text;
  // The layout knows nothing of mnemonic marks, so they are removed first; the line positions
  // collected below are therefore positions in this plain text.
  const QString plain = noPrefix ? text : withoutMnemonics(text);
  QTextLayout layout(plain, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  std::vector<std::pair<int, int>> lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(box.width());
    lines.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  // At least one line is kept even in a box lower than a line, so lines[fit - 1] below exists; the
  // inner limit avoids a division by zero.
  const size_t fit = size_t(std::max(1, box.height() / std::max(1, fm.lineSpacing())));
  if (lines.size() <= fit) return text;
  QStringList shown;
  for (size_t i = 0; i + 1 < fit; ++i)
    shown << plain.mid(lines[i].first, lines[i].second).trimmed();
  QString rest = plain.mid(lines[fit - 1].first);
  rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
  shown << fm.elidedText(rest.trimmed(), Qt::ElideRight, box.width());
  QString out = shown.join(QLatin1Char('\n'));
  // The caller draws with mnemonics on, so each literal "&" is doubled again to show as one. The
  // underline of the original mnemonic is lost in shortened text.
  return noPrefix ? out : out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

int DrawTextBox(QPainter &canvas, const QRect &rect, bool fillBackground, const QString &text,
                TTextAlignment alignment, bool wordWrap, bool endEllipsis, int topMargin, int bottomMargin,
                int leftMargin, int rightMargin, bool noPrefix, bool rightToLeft, TColor haloColor) {
  const QRect box = rect.adjusted(leftMargin, topMargin, -rightMargin, -bottomMargin);
  // Fills the whole rectangle, margins included, and has to come before the brush is made clear
  // below.
  if (fillBackground) canvas.fillRect(rect, canvas.brush());
  int flags = qtAlignment(alignment) | Qt::TextExpandTabs;
  flags |= wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine;
  flags |= noPrefix ? 0 : Qt::TextShowMnemonic;
  canvas.setBrush(QBrush(canvas.brush().color(), Qt::NoBrush));

  // Shortening comes before the halo, so that the halo passes and the final text draw the same
  // string and stay aligned.
  QString shown = text;
  if (endEllipsis && !wordWrap)
    shown = canvas.fontMetrics().elidedText(text, Qt::ElideRight, std::max(box.width(), 0),
                                            (noPrefix ? 0 : Qt::TextShowMnemonic) | Qt::TextExpandTabs);
  else if (endEllipsis)
    shown = elideWrapped(canvas.font(), text, box, noPrefix);
  // The canvas belongs to the caller, so its layout direction, and the pen in the halo branch, are
  // put back after drawing.
  const Qt::LayoutDirection direction = canvas.layoutDirection();
  canvas.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  if (haloColor != clNone) {
    const QPen pen = canvas.pen();
    canvas.setPen(ToQColor(haloColor));
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        canvas.drawText(box.translated(dx, dy), flags, shown);
    canvas.setPen(pen);
  }
  QRect drawn;
  canvas.drawText(box, flags, shown, &drawn);
  canvas.setLayoutDirection(direction);
  return drawn.height();
}

int DrawShadowedTextBox(QPainter &canvas, const QRect &rect, bool, const QString &text,
                        TTextAlignment alignment, bool wordWrap, bool endEllipsis, int topMargin,
                        int bottomMargin, int leftMargin, int rightMargin, bool noPrefix, bool rightToLeft,
                        int orientation, TColor haloColor) {
  const QRect r = rect.normalized();
  if (r.isEmpty()) return 0;
  const TColor background = BlendColors(haloColor, clWhite, 0.8);
  // Height and width are swapped because the text is laid out horizontally and then turned: a 20
  // by 100 rectangle gets a 100 by 20 bitmap, which a quarter turn brings back to 20 by 100.
  TBitmap bmp(r.height(), r.width(), TPixelFormat::pf24bit, background);
  {
    QPainter p(&bmp.Image());
    p.setFont(canvas.font());
    p.setPen(canvas.pen());
    p.setRenderHints(canvas.renderHints());
    DrawTextBox(p, QRect(0, 0, r.height(), r.width()), false, text, alignment, wordWrap, endEllipsis,
                topMargin, bottomMargin, leftMargin, rightMargin, noPrefix, rightToLeft, haloColor);
  }
  TBitmap turned;
  if (orientation == 0)
    RotateBitmap(bmp, turned, 1);
  else if (orientation == 1)
    RotateBitmap(bmp, turned, 3);
  else
    RotateBitmap(bmp, turned, 0);
  // Fixed transparency: every pixel of the background colour stays off the canvas.
  QImage shown = turned.Image().convertToFormat(QImage::Format_ARGB32);
  // The colour carries full alpha, so the loop sets the alpha bits of each pixel before comparing
  // and only red, green and blue decide.
  const QRgb key = ToQColor(background).rgb();
  for (int y = 0; y < shown.height(); ++y) {
    QRgb *row = reinterpret_cast<QRgb *>(shown.scanLine(y));
    for (int x = 0; x < shown.width(); ++x)
      if ((row[x] | 0xFF000000u) == key) row[x] = 0;
  }
  canvas.drawImage(r.topLeft(), shown);
  return 0;
}

// --- bitmaps

bool RotateBitmap(const TBitmap &source, TBitmap &dest, int kind) {
  QTransform turn;
  switch (kind) {
  case 0:
    if (&source != &dest) dest = source;
    return true;
  case 1:
  case 6:
    turn.rotate(90); // top-left to the top-right corner
    break;
  case 2:
  case 5:
    turn.rotate(180); // top-left to the bottom-right corner
    break;
  case 3:
  case 4:
    turn.rotate(270); // top-left to the bottom-left corner
    break;
  default:
    return false;
  }
  // The turned picture is built in a separate bitmap and assigned last, so source and destination
  // may be the same object. The transparency settings are copied by hand because this bitmap
  // starts with its own defaults.
  TBitmap result(0, 0, source.PixelFormat(), source.BrushColor);
  result.Image() = source.Image().transformed(turn, Qt::FastTransformation);
  result.AlphaFormat = source.AlphaFormat;
  result.Transparent = source.Transparent;
  result.TransparentColor = source.TransparentColor;
  result.TransparentMode = source.TransparentMode;
  dest = result;
  return true;
}

// --- drop shadow

void TDropShadow::SetRadius(int value) {
  if (value == fRadius) return;
  fRadius = value;
  Clear();
}

void TDropShadow::SetCosinusFull(bool value) {
  if (value == fCosinusFull) return;
  fCosinusFull = value;
  Clear();
}

void TDropShadow::SetGlobalAlpha(uint8_t value) {
  if (value == fGlobalAlpha) return;
  fGlobalAlpha = value;
  Clear();
}

void TDropShadow::SetColor(TColor value) {
  if (value == fColor) return;
  fColor = value;
  Clear();
}

// Empties all eight parts together; the setters call it only on a real change, so setting the same
// value again costs no rebuild.
void TDropShadow::Clear() {
  for (auto &part : fPngArray)
    part.reset();
}

void TDropShadow::prepare() {
  // The first part stands for the whole set: the parts are built and dropped together.
  if (fPngArray[0]) return;
  const int r = std::max(fRadius, 0);
  struct Layout {
    int W, H, OX, OY;
  };
  // Each entry is a window of W by H pixels at (OX, OY) in a field whose centre is (r, r). Corners
  // are r by r; edges are strips one pixel thick that DropShadow stretches along the side. Part 0
  // starts at (0, r), so its dx runs from -r to -1 and its dy from 0 to r - 1.
  const Layout layouts[8] = {{r, r, 0, r}, {1, r, r, r}, {r, r, r, r}, {r, 1, r, r},
                             {r, r, r, 0}, {1, r, r, 0}, {r, r, 0, 0}, {r, 1, 0, r}};
  // The strongest alpha of the shadow. It is the complement of the property, so a higher
  // GlobalAlpha gives a fainter shadow: the default 128 gives 127.
  const double top = 255 - fGlobalAlpha;
  for (int i = 0; i < 8; ++i) {
    const Layout &l = layouts[i];
    auto part = std::make_unique<TPngImage>(l.W, l.H, true);
    for (int y = 0; y < l.H; ++y)
      for (int x = 0; x < l.W; ++x) {
        const double dx = x + l.OX - r, dy = y + l.OY - r;
        int64_t alpha;
        if (dx == 0 && dy == 0) {
          alpha = int64_t(top);
        } else {
          // f falls from 1 at the centre to 0 at distance r and beyond. The full cosine eases at
          // both ends; the quarter cosine drops steeply near the rectangle and flattens outwards.
          // With radius 20, top 127 and distance 10, f is 0.5 and the quarter form gives -89 + 127
          // = 38.
          const double f = r > 0 ? 1 - std::min(1.0, std::sqrt(dx * dx + dy * dy) / r) : 0;
          alpha = fCosinusFull ? Round(top * (std::cos(f * kPi + kPi) + 1) / 2)
                               : Round(top * std::cos(f * kPi / 2 + kPi) + 1) + int64_t(top);
        }
        part->SetPixel(x, y, fColor);
        part->SetAlpha(x, y, uint8_t(clampByte(alpha)));
      }
    fPngArray[size_t(i)] = std::move(part);
  }
}

void TDropShadow::DropShadow(QPainter &canvas, const QRect &destRect, bool onlyRightBottom) {
  DropShadow(canvas, destRect, onlyRightBottom, clNone, nullptr);
}

void TDropShadow::DropShadow(QPainter &canvas, const QRect &destRect, bool onlyRightBottom,
                             TColor backGroudColor, QRegion *excludeRegion) {
  prepare();
  const int r = fRadius;
  if (r <= 0) return;
  // R and B are computed from the size and lie one past the last pixel, unlike QRect::right() and
  // bottom(); the areas below count on this to touch the rectangle without overlapping it.
  const int L = destRect.left(), T = destRect.top(), R = L + destRect.width(), B = T + destRect.height();
  auto draw = [&](int part, int x1, int y1, int x2, int y2) {
    const QRect area(x1, y1, x2 - x1, y2 - y1);
    if (area.isEmpty()) return;
    const TPngImage &png = *fPngArray[size_t(part)];
    // Without a background the part is blended straight onto the canvas and excludeRegion stays
    // untouched, even when one was given.
    if (backGroudColor == clNone) {
      png.StretchDraw(canvas, area);
      return;
    }
    TBitmap bmp(area.width(), area.height(), TPixelFormat::pf24bit, backGroudColor);
    {
      QPainter p(&bmp.Image());
      png.StretchDraw(p, QRect(0, 0, area.width(), area.height()));
    }
    // This paints opaque pixels over the whole area, which is why the area then leaves the region:
    // what remains there is what the shadow did not cover.
    bmp.Draw(canvas, area.left(), area.top());
    if (excludeRegion) *excludeRegion = excludeRegion->subtracted(QRegion(area));
  };
  // With onlyRightBottom the top edge, upper-left corner and left edge are skipped; the lower-left
  // and upper-right corners are still drawn, as they close the ends of the two remaining edges.
  if (!onlyRightBottom) {
    draw(5, L, T - r, R, T);
    draw(6, L - r, T - r, L, T);
    draw(7, L - r, T, L, B);
  }
  draw(0, L - r, B, L, B + r);
  draw(1, L, B, R, B + r);
  draw(2, R, B, R + r, B + r);
  draw(3, R, T, R + r, B);
  draw(4, R, T - r, R + r, T);
}

// --- image-list glyphs

void DrawImageListGlyph(QPainter &canvas, const TImageList *images, int index, const QRect &rect,
                        bool centred, int mode, double opacity) {
  if (!images) return;
  // Only the centred path applies the opacity; the stretched modes use it just for the early exit
  // below. Likewise the mode counts only when not centred.
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity < 0.005) return;
  if (centred) {
    const int x = rect.left() + (rect.width() - images->Width()) / 2;
    const int y = rect.top() + (rect.height() - images->Height()) / 2;
    if (opacity >= 0.995) {
      images->Draw(canvas, x, y, index);
      return;
    }
    // The image list entry becomes a PNG image first, so that its own alpha can be multiplied by
    // the opacity before drawing.
    std::unique_ptr<TPngImage> png = ImageListToPng(images, index);
    SetOpacity(*png, opacity);
    png->Draw(canvas, x, y);
    return;
  }
  // The largest square that fits, centred: a 24 by 16 rectangle gives side 16, moved 4 pixels to
  // the right.
  const int side = std::min(rect.width(), rect.height());
  if (side <= 0) return;
  const QRect square(rect.left() + (rect.width() - side) / 2, rect.top() + (rect.height() - side) / 2, side,
                     side);
  switch (mode) {
  case 0: {
    TBitmap bmp(images->Width(), images->Height(), TPixelFormat::pf32bit, clSilver);
    bmp.AlphaFormat = TAlphaFormat::afDefined;
    QPainter p(&bmp.Image());
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    images->Draw(p, 0, 0, index);
    // The painter must finish before its bitmap is drawn elsewhere.
    p.end();
    bmp.StretchDraw(canvas, square, false);
    break;
  }
  case 1: {
    std::unique_ptr<TPngImage> png = ImageListToPng(images, index);
    png->StretchDraw(canvas, square, true);
    break;
  }
  case 2: {
    std::unique_ptr<TPngImage> png = ImageListToPng(images, index);
    ResizePng(png.get(), side, side, true);
    // The sharpening grows with the size: a glyph 16 pixels wide gets amount 8.
    Sharpen(*png, png->Width() / 2);
    png->Draw(canvas, square.left(), square.top());
    break;
  }
  default:
    break;
  }
}

// --- icons and bitmaps as PNG images

void IconToPng(const TGraphic &graphic, TPngImage &png) {
  if (auto *source = dynamic_cast<const TPngImage *>(&graphic)) {
    png = *source;
    return;
  }
  const int w = graphic.Width(), h = graphic.Height();
  // One alpha byte per pixel, all opaque at first; the branches below only lower or replace
  // entries. A negative size counts as empty.
  std::vector<uint8_t> mask(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), 255);
  TBitmap bmp(w, h);
  bool madeTransparent = false, iconAlpha = false;
  if (auto *source = dynamic_cast<const TBitmap *>(&graphic)) {
    const TBitmap plain = [&] {
      TBitmap copy = *source;
      copy.SetPixelFormat(TPixelFormat::pf24bit);
      return copy;
    }();
    bmp = plain;
    if (source->Transparent && w > 0 && h > 0) {
      // In fixed mode the named colour is transparent, otherwise the colour of the bottom-left
      // pixel. The high byte is cut off so that the value can match what Pixel returns.
      const TColor key =
          ColorToRGB(source->TransparentMode == TTransparentMode::tmFixed ? source->TransparentColor
                                                                          : plain.Pixel(0, h - 1)) &
          0xFFFFFF;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (plain.Pixel(x, y) == key) {
            mask[size_t(y) * size_t(w) + size_t(x)] = 0;
            madeTransparent = true;
          }
    }
  } else if (auto *icon = dynamic_cast<const TIcon *>(&graphic); icon && icon->Handle()) {
    const TIconHandle &handle = *icon->Handle();
    QImage colour = handle.Color.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bmp.SetPixel(x, y,
                     RGB(qRed(colour.pixel(x, y)), qGreen(colour.pixel(x, y)), qBlue(colour.pixel(x, y))));
        // A non-black pixel in the icon's mask means transparent, the reverse of the alpha bytes
        // collected here.
        if (!handle.Mask.isNull() && (handle.Mask.pixel(x, y) & 0x00FFFFFFu) != 0) {
          mask[size_t(y) * size_t(w) + size_t(x)] = 0;
          madeTransparent = true;
        }
      }
    if (handle.BitsPerPixel == 32) {
      iconAlpha = true;
      bool any = false;
      for (int y = 0; y < h && !any; ++y)
        for (int x = 0; x < w && !any; ++x)
          any = qAlpha(colour.pixel(x, y)) != 0;
      // The alpha channel replaces the mask only if some pixel has a value above 0; a 32-bit icon
      // whose alpha is zero throughout would otherwise vanish, so it keeps the result of its mask.
      if (any && handle.Color.format() == QImage::Format_ARGB32)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            mask[size_t(y) * size_t(w) + size_t(x)] = uint8_t(qAlpha(colour.pixel(x, y)));
    }
  }
  // The colours go in first and the alpha plane is added afterwards, and only when a pixel became
  // transparent or the icon has 32-bit colour.
  png.AssignBitmap(bmp);
  if (!madeTransparent && !iconAlpha) return;
  png.CreateAlpha();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      png.SetAlpha(x, y, mask[size_t(y) * size_t(w) + size_t(x)]);
}

} // namespace vesk::base
