// Dialog templates are laid out in dialog units, which scale with the dialog's font: a
// horizontal unit is a quarter of the font's average character width, a vertical unit an
// eighth of its height. Converting them as the Windows dialog manager does keeps the layout the
// templates were drawn for.
#ifndef TORVANE_APP_DIALOG_UNITS_H_
#define TORVANE_APP_DIALOG_UNITS_H_

#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringList>

// The Song faces the dialogs' 9-point font may come from, best first: SimSun where it exists,
// then faces with its metrics (AR PL UMing is 6 x 12 pixels at 9 points and 96 dpi, as SimSun).
QStringList SongFaces();

// The 9-point dialog font, resolving to the first installed face of SongFaces().
QFont DialogFont();

// True when `font` resolves to one of SongFaces(); without one the layout still works but the
// templates' proportions are only approximated.
bool HasSongFace(const QFont& font);

class DialogUnits {
 public:
  // Base units of `font`: width (advance of "A".."Z" "a".."z" + 26) / 52, height the font's
  // line height.
  explicit DialogUnits(const QFont& font);
  DialogUnits(int base_width, int base_height)
      : base_width_(base_width), base_height_(base_height) {}

  int base_width() const { return base_width_; }
  int base_height() const { return base_height_; }

  // Rounded to the nearest pixel, halves away from zero, as the dialog manager's MulDiv does.
  int X(int dlu) const;
  int Y(int dlu) const;
  QRect Rect(int x, int y, int width, int height) const;
  QSize Size(int width, int height) const;

 private:
  int base_width_;
  int base_height_;
};

#endif  // TORVANE_APP_DIALOG_UNITS_H_
