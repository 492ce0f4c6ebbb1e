#pragma once
// Colour arithmetic, gradient fills, the process-wide graphic cache and the drawing helpers of the
// controls, the title panels and the progress chart.
//
// Colours (base/ui/Graphics.h) are 0x00BBGGRR; system colours are turned into explicit ones
// (ColorToRGB) before any arithmetic, colours built from HSL values carry the high byte 0x02. Round
// halves to even, multiply-then-divide rounds half away from zero (platform/NumberFormat.h).
//
// A canvas is a QPainter: its brush colour is the canvas brush (a "clear" brush keeps its colour
// with Qt::NoBrush), its pen colour is the font colour, its font the canvas font.
//
// Threads: the colour routines are pure for explicit colours (any thread); system colours read the
// application palette (GUI thread while an application exists). The graphic cache may be used from any
// thread; every call takes its one mutex. Everything that paints runs on the thread that owns the
// painter's device (the GUI thread for widgets).

#include "base/ui/Graphics.h"

#include <QRect>
#include <QRegion>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

class QPainter;

namespace vesk::base {

// --- colour routines

struct TRGBTriple {
  uint8_t Red, Green, Blue;
};
// Hue 0..239 (40 per sextant), saturation and lightness 0..240.
struct THSLTriple {
  uint8_t Hue, Saturation, Lightness;
};

// Per channel c1 + (c2 - c1) * (1 - factor), rounded and clamped: factor 1 gives color1, 0 color2.
TColor BlendColors(TColor color1, TColor color2, double factor);
// Lightness up (factor > 0) or down (< 0) in HSL, the factor clamped to -1..1; 0 gives ColorToRGB.
TColor ChangeLightness(TColor color, double factor);
TColor DarkenColor(TColor color, double factor);
TColor LightenColor(TColor color, double factor);
// Weighted (0.3, 0.59, 0.11) unless WeightedGrey is off, then the plain average.
TColor GreyColor(TColor color);
extern bool WeightedGrey;
// BlendColors(GreyColor(color), color, factor): 1 gives the grey, 0 the colour.
TColor DesaturateColor(TColor color, double factor);
double ColorBrightness(TColor color); // (R + G + B) / 765
double ColorBrightnessDifference(TColor color1, TColor color2);
// BlendColors of white (brightness below the threshold) or black with the colour and the factor.
// The argument order is (colour, factor, threshold).
TColor ContrastBlendColor(TColor color, double factor, double threshold);

THSLTriple ColorToHSL(TColor color);
TColor HSLToColor(THSLTriple hsl); // high byte 0x02
TRGBTriple ColorToRGBTriple(TColor color);

// --- fills

void FillRectSolid(QPainter &dc, const QRect &rect, TColor color);
// Direction 0 = vertical (top to bottom), 1 = horizontal (left to right). Equal colours (after
// ColorToRGB) fill solid; otherwise at most 256 solid bands.
void GradientFillRect(QPainter &dc, const QRect &rect, TColor color1, TColor color2, int direction);
// The Boolean form: true is horizontal.
inline void GradientFillRect(QPainter &dc, const QRect &rect, TColor color1, TColor color2, bool horizontal) {
  GradientFillRect(dc, rect, color1, color2, horizontal ? 1 : 0);
}
// The canvas brush colour shaded towards `color` in its upper half, from a cached column of at most
// 128 pixels stretched over the rectangle; the brush becomes clear (its colour stays).
void FillRectBlended(QPainter &canvas, const QRect &rect, TColor color, double factor);

// --- graphic cache

// A dictionary from text key to graphic; it owns the graphics. A graphic handed out stays alive as
// long as its holder keeps the reference, also when the entry is replaced or the cache goes.
// Raises: EGraphicCacheError from Add when the key is already present.
class EGraphicCacheError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TGraphicCacheList {
public:
  using GraphicPtr = std::shared_ptr<TGraphic>;
  void Add(const std::string &key, GraphicPtr graphic);
  void AddOrSetValue(const std::string &key, GraphicPtr graphic);
  bool TryGetValue(const std::string &key, GraphicPtr &graphic) const;
  // The graphic as the type the caller stored; none when absent or of another type.
  bool TryGetBitmap(const std::string &key, std::shared_ptr<TBitmap> &bitmap) const;
  bool TryGetPngImage(const std::string &key, std::shared_ptr<TPngImage> &png) const;
  // The entry of the key; made by `make` (under the lock, so once) when missing.
  template <class Make> GraphicPtr GetOrAdd(const std::string &key, Make &&make);
  bool Remove(const std::string &key);
  void Clear();
  int Count() const;

private:
  mutable std::mutex FLock;
  std::map<std::string, GraphicPtr> FItems;
};

// The process's cache, made on first use.
TGraphicCacheList &GraphicCacheList();

template <class Make>
TGraphicCacheList::GraphicPtr TGraphicCacheList::GetOrAdd(const std::string &key, Make &&make) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FItems.find(key);
  if (it != FItems.end()) return it->second;
  GraphicPtr made = make();
  FItems.emplace(key, made);
  return made;
}

// --- text boxes

enum TTextAlignment {
  txaTopLeft,
  txaTopCenter,
  txaTopRight,
  txaCenterLeft,
  txaCenter,
  txaCenterRight,
  txaBottomLeft,
  txaBottomCenter,
  txaBottomRight
};

// Draws the text inside the rectangle less the margins: optionally the rectangle filled with the
// brush first; with a halo colour other than clNone the text nine times in that colour at the
// offsets -1..1 in both directions, then once in the font colour. Without noPrefix "&" marks the
// mnemonic ("&&" is "&"). Returns the height of the drawn text. The brush becomes clear.
int DrawTextBox(QPainter &canvas, const QRect &rect, bool fillBackground, const QString &text,
                TTextAlignment alignment, bool wordWrap, bool endEllipsis, int topMargin, int bottomMargin,
                int leftMargin, int rightMargin, bool noPrefix, bool rightToLeft, TColor haloColor);

// The same text turned by 90 degrees: orientation 0 reads downwards (clockwise), 1 upwards
// (counter-clockwise), other values unturned. It is drawn into a bitmap of the rectangle's turned
// size on BlendColors(haloColor, white, 0.8), which is then drawn with that colour transparent.
// `unused` plays no part. Returns 0.
int DrawShadowedTextBox(QPainter &canvas, const QRect &rect, bool unused, const QString &text,
                        TTextAlignment alignment, bool wordWrap, bool endEllipsis, int topMargin,
                        int bottomMargin, int leftMargin, int rightMargin, bool noPrefix, bool rightToLeft,
                        int orientation, TColor haloColor);

// --- bitmaps

// Kind 0 copies, 1 and 6 turn clockwise, 2 and 5 by 180 degrees, 3 and 4 counter-clockwise.
// Source and destination may be the same object. Returns true when the destination was set.
bool RotateBitmap(const TBitmap &source, TBitmap &dest, int kind);

// --- drop shadow

// A soft shadow around a rectangle, drawn from eight prepared parts (PNG images of the shadow
// colour with alpha), made on first use and again after a property changed.
class TDropShadow {
public:
  TDropShadow() = default;
  TDropShadow(const TDropShadow &) = delete;
  TDropShadow &operator=(const TDropShadow &) = delete;

  int Radius() const { return fRadius; }
  void SetRadius(int value);
  bool CosinusFull() const { return fCosinusFull; }
  void SetCosinusFull(bool value);
  uint8_t GlobalAlpha() const { return fGlobalAlpha; }
  void SetGlobalAlpha(uint8_t value);
  TColor Color() const { return fColor; }
  void SetColor(TColor value);

  void DropShadow(QPainter &canvas, const QRect &destRect, bool onlyRightBottom);
  // With a background colour other than clNone each part is drawn onto that colour first and its
  // area is taken out of excludeRegion (when given).
  void DropShadow(QPainter &canvas, const QRect &destRect, bool onlyRightBottom, TColor backGroudColor,
                  QRegion *excludeRegion);

  // The prepared parts (empty until the first draw), in the order lower-left corner, bottom edge,
  // lower-right corner, right edge, upper-right corner, top edge, upper-left corner, left edge.
  const std::array<std::unique_ptr<TPngImage>, 8> &Parts() const { return fPngArray; }
  void Clear();

private:
  void prepare();
  std::array<std::unique_ptr<TPngImage>, 8> fPngArray;
  int fRadius = 20;
  bool fCosinusFull = false;
  uint8_t fGlobalAlpha = 128;
  TColor fColor = clBlack;
};

// --- image-list glyphs

// Draws one entry of the image list into the rectangle: centred at its own size with the opacity,
// or (not centred) stretched over the rectangle's centred square: mode 0 plain pixels, mode 1
// smooth, mode 2 resized and sharpened. Nothing without a list or with an opacity below 0.005.
void DrawImageListGlyph(QPainter &canvas, const TImageList *images, int index, const QRect &rect,
                        bool centred, int mode, double opacity);

// The graphic as a PNG image: a PNG is copied; an icon or a bitmap becomes a PNG whose alpha plane
// comes from the icon's mask or alpha, or from the bitmap's transparent colour (none when every
// pixel stays opaque and the icon has no 32-bit colour). Other kinds give a white PNG of their size.
void IconToPng(const TGraphic &graphic, TPngImage &png);

} // namespace vesk::base
