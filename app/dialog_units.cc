/*
 * Turns dialog units into pixels for a font. The constructor measures the font once into a base
 * width and height, and X and Y scale by these; Rect and Size pass each number through X or Y on
 * its own.
 */
#include "app/dialog_units.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <cstdint>
#include <cstdlib>

namespace {

// number * numerator / denominator, rounded half away from zero.
int MulDiv(int number, int numerator, int denominator) {
  int64_t product = static_cast<int64_t>(number) * numerator;
  int64_t half = denominator / 2;
  // Integer division truncates toward zero, so the half is added to the magnitude and the sign put
  // back after: -5 * 6 / 4 is -7.5 and gives (30 + 2) / 4 = 8, hence -8.
  int64_t magnitude = (std::llabs(product) + half) / denominator;
  return static_cast<int>(product < 0 ? -magnitude : magnitude);
}

}  // namespace

QStringList SongFaces() {
  return {"SimSun",         "宋体",           "NSimSun",        "新宋体",
          "AR PL UMing CN", "AR PL UMing TW", "AR PL UMing HK", "AR PL SungtiL GB"};
}

QFont DialogFont() {
  QFont font;
  font.setFamilies(SongFaces());
  font.setPointSize(9);
  return font;
}

bool HasSongFace(const QFont& font) {
  return SongFaces().contains(QFontInfo(font).family(), Qt::CaseInsensitive);
}

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics metrics(font);
  int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  base_width_ = (letters + 26) / 52;
  base_height_ = metrics.height();
}

int DialogUnits::X(int dlu) const { return MulDiv(dlu, base_width_, 4); }
int DialogUnits::Y(int dlu) const { return MulDiv(dlu, base_height_, 8); }

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
  return QRect(X(x), Y(y), X(width), Y(height));
}

QSize DialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }
