/*
 * Weights neighbouring pixels to soften or sharpen a bitmap. The blur makes a horizontal pass into
 * a float buffer and a vertical pass back into the image, repeating the nearest edge pixel at the
 * borders. The sharpen reads the unchanged source while it writes to a separate result. Both bring
 * their sums back to bytes, so extreme values saturate and do not wrap.
 */
#include "base/ui/XGraphic.Bitmap.h"

#include "platform/NumberFormat.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk::base {

float Clamp01(float value) {
  return std::clamp(value, 0.0f, 1.0f);
}

int ClampByte(float value) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0 and never
  // reaches the rounding.
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<int>(platform::Round(value));
}

namespace {

struct Triple {
  float B, G, R;
};

float addClamped(float sum, float term) {
  return std::clamp(sum + term, 0.0f, 255.0f);
}

} // namespace

void BlurBitmap(TBitmap *bitmap, float radius) {
  if (!bitmap || radius <= 0) return;
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  radius = std::min(radius, 99.0f);
  const float R = radius + 1;
  int K = static_cast<int>(R);
  // At a whole R the outermost weight would be 0, so it is dropped: radius 2 gives R = 3, K = 2
  // and the weights 1, 2, 3, 2, 1, divided by their total 9.
  if (R == static_cast<float>(K)) --K;
  std::vector<float> weights(size_t(2 * K + 1));
  float total = 0;
  for (int i = -K; i <= K; ++i)
    total += weights[size_t(i + K)] = R - std::abs(i);
  for (float &w : weights)
    w /= total;

  QImage &img = bitmap->Image();
  const int W = img.width(), H = img.height();
  if (W == 0 || H == 0) return;
  std::vector<Triple> buffer(size_t(W) * size_t(H));
  for (int y = 0; y < H; ++y) {
    const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
    for (int x = 0; x < W; ++x) {
      Triple sum{0, 0, 0};
      for (int i = -K; i <= K; ++i) {
        const QRgb p = row[std::clamp(x + i, 0, W - 1)];
        const float w = weights[size_t(i + K)];
        sum.B = addClamped(sum.B, qBlue(p) * w);
        sum.G = addClamped(sum.G, qGreen(p) * w);
        sum.R = addClamped(sum.R, qRed(p) * w);
      }
      buffer[size_t(y) * size_t(W) + size_t(x)] = sum;
    }
  }
  // Reads the unrounded sums of the first pass, so each channel is rounded just once, when the
  // pixel is written.
  for (int y = 0; y < H; ++y) {
    QRgb *row = reinterpret_cast<QRgb *>(img.scanLine(y));
    for (int x = 0; x < W; ++x) {
      Triple sum{0, 0, 0};
      for (int i = -K; i <= K; ++i) {
        const Triple &p = buffer[size_t(std::clamp(y + i, 0, H - 1)) * size_t(W) + size_t(x)];
        const float w = weights[size_t(i + K)];
        sum.B = addClamped(sum.B, p.B * w);
        sum.G = addClamped(sum.G, p.G * w);
        sum.R = addClamped(sum.R, p.R * w);
      }
      row[x] = qRgb(ClampByte(sum.R), ClampByte(sum.G), ClampByte(sum.B));
    }
  }
}

void Sharpen(TBitmap &bitmap, int amount) {
  if (amount <= 0) return;
  const QImage source = bitmap.Image();
  // Shares its pixels with source until scanLine detaches it, which keeps the neighbours read
  // below unfiltered.
  QImage result = source;
  const int W = source.width(), H = source.height();
  // The weights add up to 192 for each amount, so flat areas keep their colour. With amount 10, a
  // centre of 100 and corners of 90 give (232 * 100 - 40 * 90) / 192 = 102.
  const int kernel[3][3] = {{-amount, 0, -amount}, {0, 4 * amount + 192, 0}, {-amount, 0, -amount}};
  auto row = [&](int y) {
    return y < 0 || y >= H ? nullptr : reinterpret_cast<const QRgb *>(source.constScanLine(y));
  };
  for (int y = 0; y < H; ++y) {
    const QRgb *rows[3] = {row(y - 1), row(y), row(y + 1)};
    QRgb *out = reinterpret_cast<QRgb *>(result.scanLine(y));
    for (int x = 0; x < W; ++x) {
      const QRgb centre = rows[1][x];
      int64_t r = 0, g = 0, b = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int k = kernel[dy + 1][dx + 1];
          if (k == 0) continue;
          const int xx = x + dx;
          const QRgb *line = rows[dy + 1];
          const QRgb p = (!line || xx < 0 || xx >= W) ? centre : line[xx];
          r += int64_t(k) * qRed(p);
          g += int64_t(k) * qGreen(p);
          b += int64_t(k) * qBlue(p);
        }
      auto channel = [](int64_t sum) { return static_cast<int>(std::clamp<int64_t>(sum / 192, 0, 255)); };
      out[x] = (out[x] & 0xFF000000u) | (qRgb(channel(r), channel(g), channel(b)) & 0x00FFFFFFu);
    }
  }
  bitmap.Image() = result;
}

} // namespace vesk::base
