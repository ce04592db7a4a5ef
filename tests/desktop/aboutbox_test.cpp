/*
 * Opens the about box over a main window moved off the screen centre. While the box is open, the
 * callback records its title, label texts, text formats, icon size and frame geometry, saves a
 * screenshot and closes the box with OK. All assertions run after ShowAboutBox returns, on the
 * captured values.
 */
#include "desktop/AboutBox.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <ostream>

#include "desktop/sjistext.h"
#include "tests/desktop/support/desktop_util.h"

// Lets gtest print QString values in failure messages as quoted text instead of raw bytes.
void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

QString LabelText(QWidget *box, const char *name) {
  auto *label = box->findChild<QLabel *>(QString::fromLatin1(name));
  // A missing label yields a marker text rather than a null dereference, so the comparison fails
  // with a readable value.
  return label ? label->text() : QStringLiteral("<missing>");
}

TEST(AboutBoxTest, TextsIconAndCentredWhereverTheMainWindowIs) {
  QWidget mainWindow;
  mainWindow.move(300, 200);
  QString title, caption, version, maker, button;
  QSize icon;
  QRect geometry;
  bool plainText = true;
  WhenModalOpens([&](QWidget *box) {
    title = box->windowTitle();
    caption = LabelText(box, "Label1");
    version = LabelText(box, "Version");
    maker = LabelText(box, "Label2");
    for (QLabel *label : box->findChildren<QLabel *>())
      if (label->pixmap().isNull()) plainText = plainText && label->textFormat() == Qt::PlainText;
    icon = box->findChild<QLabel *>(QStringLiteral("Image1"))->pixmap().size();
    geometry = box->frameGeometry();
    SaveScreenshot(box, "about_box");
    auto *ok = box->findChild<QPushButton *>(QStringLiteral("Button1"));
    button = ok->text();
    ok->click();
  });
  ShowAboutBox(&mainWindow);

  EXPECT_EQ(title, FromSjis("バージョン情報"));
  EXPECT_EQ(caption, FromSjis("Velk DynamicDNS Client Tool"));
  EXPECT_EQ(version, FromSjis("Version 1.62"));
  EXPECT_FALSE(maker.isEmpty());
  EXPECT_EQ(button, FromSjis("&OK"));
  EXPECT_TRUE(plainText);
  EXPECT_EQ(icon, QSize(41, 41));
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Centring is measured on the primary screen, so the box must ignore its parent's position at
  // (300, 200).
  EXPECT_EQ(geometry.left(), (screen.width() - geometry.width()) / 2);
  EXPECT_EQ(geometry.top(), (screen.height() - geometry.height()) / 2);
}

}  // namespace
