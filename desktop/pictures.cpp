/*
 * Paints every picture with QPainter at run time, so the program needs no image files. Each status
 * icon is a 16-px transparent square that a lambda paints through StatusIcon, most of them on the
 * rimmed Disc. StatusIcons returns the six icons in the order the header indexes them.
 * ProgramPixmap draws its shapes in fractions of the requested size, so ProgramIcon can add
 * several sizes of the same picture and BannerPicture can reuse it at the banner's height.
 */
#include "desktop/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kSize = 16;

QPixmap Blank(int size = kSize) {
  QPixmap pixmap(size, size);
  // A new QPixmap's contents are undefined, so it is cleared to transparent before anything is
  // painted on it.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A status icon: `draw` paints on a transparent, antialiased square.
template <typename Draw>
QIcon StatusIcon(Draw draw) {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  draw(p);
  // The painter is still alive when the QIcon is built in the return statement, so painting must
  // be ended explicitly first.
  p.end();
  return QIcon(pixmap);
}

// A filled disc with a darker rim, the base of most status icons.
void Disc(QPainter &p, const QColor &fill) {
  // darker(150) divides the brightness by 1.5, which gives the rim a shade of the fill colour
  // itself.
  p.setPen(QPen(fill.darker(150), 1));
  p.setBrush(fill);
  // The 1.5 offset puts the 1-px pen on pixel centres: the outline spans 1 to 15 and stays inside
  // the 16-px square.
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
}

QIcon DnsNeverRun() {
  return StatusIcon([](QPainter &p) {
    Disc(p, QColor(0x4a, 0x86, 0xc8));
    // A globe: meridian and parallels.
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::NoBrush);
    // An ellipse 6 wide and 12 tall, centred at x = 8, draws the globe's meridian.
    p.drawEllipse(QRectF(5, 2, 6, 12));
    p.drawLine(QPointF(2, 8), QPointF(14, 8));
    p.drawLine(QPointF(8, 2), QPointF(8, 14));
  });
}

QIcon OtherNeverRun() {
  return StatusIcon([](QPainter &p) {
    // A program window.
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
    p.setBrush(QColor(0xf4, 0xf4, 0xf4));
    p.drawRect(QRectF(1.5, 2.5, 13, 11));
    // The dark band across the top is the window's title bar.
    p.fillRect(QRectF(2, 3, 12, 3), QColor(0x6a, 0x6a, 0x9a));
    // The two strokes meet at (6, 11) and form a ">" prompt inside the window.
    p.drawLine(QPointF(4, 9), QPointF(6, 11));
    p.drawLine(QPointF(4, 13), QPointF(6, 11));
  });
}

QIcon Succeeded() {
  return StatusIcon([](QPainter &p) {
    Disc(p, QColor(0x3c, 0xa0, 0x3c));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(4.5, 8.5);
    tick.lineTo(7, 11);
    tick.lineTo(11.5, 5);
    p.drawPath(tick);
  });
}

QIcon Failed() {
  return StatusIcon([](QPainter &p) {
    Disc(p, QColor(0xd0, 0x30, 0x30));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
  });
}

QIcon Due() {
  return StatusIcon([](QPainter &p) {
    // A clock.
    p.setPen(QPen(QColor(0xa0, 0x78, 0x00), 1));
    p.setBrush(QColor(0xff, 0xd0, 0x40));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(QColor(0x40, 0x30, 0x00), 1.5, Qt::SolidLine, Qt::RoundCap));
    // One hand points straight up and the other lower right, both drawn from the centre (8, 8).
    p.drawLine(QPointF(8, 8), QPointF(8, 4));
    p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
  });
}

QIcon Running() {
  return StatusIcon([](QPainter &p) {
    Disc(p, QColor(0xf0, 0x90, 0x20));
    // A play triangle.
    QPainterPath play;
    play.moveTo(6, 4.5);
    play.lineTo(11.5, 8);
    play.lineTo(6, 11.5);
    play.closeSubpath();
    // With no pen, the triangle is filled solid white and gets no outline.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(play);
  });
}

QPixmap ProgramPixmap(int size) {
  QPixmap pixmap = Blank(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Working in qreal keeps the fractions exact: at size 16 the corner radius is 3.2 and the stroke
  // width is 2.
  const qreal s = size;
  QLinearGradient fill(0, 0, 0, s);
  fill.setColorAt(0, QColor(0x3a, 0x7b, 0xd5));
  fill.setColorAt(1, QColor(0x1f, 0x4e, 0x9a));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  // The 0.5 inset and the size minus 1 keep the antialiased edge of the rounded square inside the
  // pixmap.
  p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s / 5, s / 5);
  // A "V" with an arrow tip: an address kept pointed at its target.
  p.setPen(QPen(Qt::white, s / 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath v;
  // At size 32 the V runs from (8, 8.96) down to (16, 23.68) and back up to (24, 8.96).
  v.moveTo(s * 0.25, s * 0.28);
  v.lineTo(s * 0.5, s * 0.74);
  v.lineTo(s * 0.75, s * 0.28);
  p.drawPath(v);
  return pixmap;
}

}  // namespace

std::array<QIcon, 6> StatusIcons() {
  // The order here defines the index of each icon, which the header ties to IconDnsNeverRun ..
  // IconRunning.
  return {DnsNeverRun(), OtherNeverRun(), Succeeded(), Failed(), Due(), Running()};
}

QIcon ProgramIcon() {
  QIcon icon;
  // Each size is a separate pixmap, so QIcon can pick the nearest drawn size instead of scaling
  // one image.
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(ProgramPixmap(size));
  return icon;
}

QPixmap BannerPicture(int width, int height) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::white);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient band(0, 0, width, 0);
  band.setColorAt(0, QColor(0xdc, 0xe8, 0xf8));
  band.setColorAt(0.6, Qt::white);
  // The band fades from light blue at the left edge to white at 60 % of the width, and stays white
  // past that point.
  p.fillRect(QRect(0, 0, width, height), band);
  // The icon is height minus 10 pixels, with 5 px above and below it. For example, a height of 40
  // gives a 30-px icon at (6, 5) and text in a 20-px bold font starting at x 44.
  const int icon = height - 10;
  p.drawPixmap(6, 5, ProgramPixmap(icon));
  QFont font = p.font();
  font.setPixelSize(height / 2);
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(0x1f, 0x4e, 0x9a));
  // The text starts 8 px after the icon's right edge (6 + icon + 8) and is centred vertically in
  // the full height.
  p.drawText(QRect(icon + 14, 0, width, height), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Velk"));
  return pixmap;
}
