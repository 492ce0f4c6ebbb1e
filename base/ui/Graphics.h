#pragma once
// The graphic types that the drawing helpers work on, on top of Qt's QImage:
// - TColor: 32-bit colour values 0x00BBGGRR; negative values (0xFF0000nn) name system colours, which
//   ColorToRGB turns into explicit colours through one table of QPalette roles (the classic values
//   of that table when no QGuiApplication exists); colours made from HSL values carry the high byte
//   0x02 and draw like the explicit colour.
// - TBitmap: a device-independent bitmap of 24 bits (QImage::Format_RGB32, the fourth byte unused)
//   or 32 bits per pixel (QImage::Format_ARGB32, the fourth byte is data: alpha when the bitmap's
//   AlphaFormat says so). New area takes the brush colour (alpha byte 0 in 32-bit bitmaps, as the
//   system's brush fills leave it).
// - TPngImage: colour with an optional alpha plane, QImage::Format_RGB32 without and
//   QImage::Format_ARGB32 (not premultiplied) with one.
// - TIcon with its HICON handle (colour image, AND mask, colour depth, cursor hot spot) and
//   TImageList (entries of one size with colour and mask), small types of our own so that the
//   rules of masks run as the system's do.
//
// Threads: the types are plain values; a QImage may be used on any thread, a QPainter on a widget
// only on the GUI thread. ColorToRGB reads the application palette: call it on the GUI thread while
// a QGuiApplication exists (any thread without one).

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <memory>
#include <vector>

class QPainter;
class QPixmap;

namespace vesk::base {

using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// System colours: clSystemColor with the system's colour index in the low byte.
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clHotLight = clSystemColor | 26;
constexpr TColor clGradientActiveCaption = clSystemColor | 27;
constexpr TColor clGradientInactiveCaption = clSystemColor | 28;
constexpr TColor clMenuHighlight = clSystemColor | 29;
constexpr TColor clMenuBar = clSystemColor | 30;

constexpr int GetRValue(TColor c) {
  return c & 0xFF;
}
constexpr int GetGValue(TColor c) {
  return (c >> 8) & 0xFF;
}
constexpr int GetBValue(TColor c) {
  return (c >> 16) & 0xFF;
}
constexpr TColor RGB(int r, int g, int b) {
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

// The explicit colour of a system colour index (0 for an index the table lacks).
TColor GetSysColor(int index);
// Negative values through GetSysColor, anything else unchanged (clNone and 0x02 colours too).
TColor ColorToRGB(TColor color);
// The colour to draw with: the low three bytes of ColorToRGB, opaque.
QColor ToQColor(TColor color);
// A Qt colour as an explicit colour value (alpha dropped).
TColor FromQColor(const QColor &color);

// Common base of what the graphic cache holds.
class TGraphic {
public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  bool Empty() const { return Width() <= 0 || Height() <= 0; }
};

enum class TPixelFormat { pf24bit, pf32bit };
enum class TTransparentMode { tmAuto, tmFixed };
enum class TAlphaFormat { afIgnored, afDefined };

class TBitmap : public TGraphic {
public:
  TBitmap() = default;
  TBitmap(int width, int height, TPixelFormat format = TPixelFormat::pf24bit, TColor brush = clWhite);

  int Width() const override { return FImage.width(); }
  int Height() const override { return FImage.height(); }
  TPixelFormat PixelFormat() const { return FFormat; }
  // Converts the pixels; 24 to 32 bits gives alpha bytes 0, 32 to 24 drops them.
  void SetPixelFormat(TPixelFormat format);
  // Keeps the pixels that stay inside; the new area takes the brush colour.
  void SetSize(int width, int height);
  // Fills the whole bitmap with the brush colour.
  void Clear();

  QImage &Image() { return FImage; }
  const QImage &Image() const { return FImage; }
  // Takes over an image: RGB32 stays 24-bit, anything else becomes 32-bit ARGB32.
  void Assign(const QImage &image);

  TColor Pixel(int x, int y) const; // explicit colour of a pixel
  void SetPixel(int x, int y, TColor color);
  uint8_t Alpha(int x, int y) const; // the fourth byte (255 in 24-bit bitmaps)

  // The image as it is drawn: opaque unless 32-bit with AlphaFormat afDefined (then premultiplied).
  QImage DrawImage() const;
  void Draw(QPainter &painter, int x, int y) const;
  // Stretches over the rectangle; smooth = halftone stretching, else nearest pixels.
  void StretchDraw(QPainter &painter, const QRect &rect, bool smooth = false) const;

  TColor BrushColor = clWhite;
  TAlphaFormat AlphaFormat = TAlphaFormat::afIgnored;
  bool Transparent = false;
  TColor TransparentColor = clDefault;
  TTransparentMode TransparentMode = TTransparentMode::tmAuto;

private:
  QImage FImage;
  TPixelFormat FFormat = TPixelFormat::pf24bit;
};

class TPngImage : public TGraphic {
public:
  TPngImage() = default;
  // A blank image: black, with an alpha plane of 0 (fully transparent) when withAlpha.
  TPngImage(int width, int height, bool withAlpha);
  explicit TPngImage(const QImage &image); // alpha plane when the image has an alpha channel

  int Width() const override { return FImage.width(); }
  int Height() const override { return FImage.height(); }
  // Whether the image has an alpha plane (partial transparency).
  bool HasAlpha() const { return FImage.format() == QImage::Format_ARGB32; }
  // Gives the image an opaque alpha plane when it has none.
  void CreateAlpha();

  QImage &Image() { return FImage; }
  const QImage &Image() const { return FImage; }
  uint8_t Alpha(int x, int y) const;
  void SetAlpha(int x, int y, uint8_t alpha);
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color); // colour only, the alpha stays

  // The colours of a bitmap, the alpha plane dropped (as assigning a bitmap to a PNG does).
  void AssignBitmap(const TBitmap &bitmap);
  // Paints onto the colours (the PNG's canvas): the alpha plane stays as it is.
  template <class Paint> void PaintColors(Paint &&paint);

  // Draws blended by the alpha plane.
  void Draw(QPainter &painter, int x, int y) const;
  void StretchDraw(QPainter &painter, const QRect &rect, bool smooth = false) const;
  QImage Premultiplied() const;

private:
  QImage colorCanvas() const;
  void takeColors(const QImage &canvas);
  QImage FImage;
};

// What the system's icon handle holds: the colour image (RGB32 for icons without alpha, ARGB32 not
// premultiplied for 32-bit icons), the AND mask (RGB32, black = opaque, white = transparent), the
// colour depth and, for cursors, the hot spot.
struct TIconHandle {
  QImage Color;
  QImage Mask;
  int BitsPerPixel = 32;
  bool Cursor = false;
  QPoint HotSpot;
};
using HICON = std::unique_ptr<TIconHandle>;

class TIcon : public TGraphic {
public:
  TIcon() = default;
  explicit TIcon(HICON handle) : FHandle(std::move(handle)) {}
  int Width() const override { return FHandle ? FHandle->Color.width() : 0; }
  int Height() const override { return FHandle ? FHandle->Color.height() : 0; }
  const TIconHandle *Handle() const { return FHandle.get(); }
  void SetHandle(HICON handle) { FHandle = std::move(handle); }
  HICON ReleaseHandle() { return std::move(FHandle); }
  // The icon as the screen shows it: colour with alpha (32-bit with any alpha) or the masked colour.
  QImage ToImage() const;
  QPixmap ToPixmap() const;

private:
  HICON FHandle;
};

enum class TColorDepth { cd4bit = 4, cd8bit = 8, cd16bit = 16, cd24bit = 24, cd32bit = 32 };

// Flags of the image list's extended drawing.
enum TImageListDrawFlag : unsigned { ildNormal = 0, ildImage = 1, ildMask = 2, ildPreserveAlpha = 4 };

class TImageList {
public:
  TImageList(int width, int height, TColorDepth depth = TColorDepth::cd32bit, bool masked = true);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  TColorDepth ColorDepth() const { return FDepth; }
  bool Masked() const { return FMasked; }
  int Count() const { return static_cast<int>(FItems.size()); }

  // Adds an entry scaled to the list's size. With 32 bits the image's alpha is kept; otherwise the
  // entry is opaque colour and the mask is `mask` (black = opaque) or, when absent, the image's
  // alpha (below 128 transparent). Returns the index.
  int Add(const QImage &image, const QImage &mask = QImage());

  // The normal (enabled) drawing: blended by the alpha (32 bits) or through the mask.
  void Draw(QPainter &painter, int x, int y, int index) const;
  // The extended drawing into a bitmap: ildImage copies the colour (with ildPreserveAlpha its alpha
  // bytes too), ildMask draws the mask (black opaque, white transparent).
  void DrawEx(TBitmap &target, int x, int y, int index, unsigned flags) const;
  // The entry as an icon (colour, mask, the list's depth).
  TIcon GetIcon(int index) const;

  const QImage &ItemColor(int index) const { return FItems.at(index).Color; }
  const QImage &ItemMask(int index) const { return FItems.at(index).Mask; }

private:
  struct Item {
    QImage Color; // ARGB32 with 32 bits, RGB32 otherwise
    QImage Mask;  // RGB32: black opaque, white transparent
  };
  int FWidth, FHeight;
  TColorDepth FDepth;
  bool FMasked;
  std::vector<Item> FItems;
};

template <class Paint> void TPngImage::PaintColors(Paint &&paint) {
  QImage canvas = colorCanvas();
  paint(canvas);
  takeColors(canvas);
}

} // namespace vesk::base
