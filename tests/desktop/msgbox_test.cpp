#include "desktop/msgbox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include "desktop/sjistext.h"
#include "tests/desktop/support/desktop_util.h"

namespace {

// Presses the button whose text is `label` in the next box and records what the box showed.
struct Seen {
  QString title, text, buttons;
  Qt::TextFormat format = Qt::AutoText;
};

void Press(const char *label, Seen &seen) {
  WhenModalOpens([label, &seen](QWidget *modal) {
    auto *box = qobject_cast<QMessageBox *>(modal);
    ASSERT_NE(box, nullptr);
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.format = box->textFormat();
    for (QAbstractButton *b : box->buttons()) seen.buttons += b->text() + QStringLiteral("|");
    for (QAbstractButton *b : box->buttons())
      if (b->text() == FromSjis(label)) return b->click();
    box->reject();
  });
}

}  // namespace

TEST(MessageBoxTest, YesNoWarningAnswersAndShowsMarkupAsText) {
  Seen seen;
  Press("いいえ(&N)", seen);
  EXPECT_EQ(WarningBox(nullptr, "<b>削除</b>", TBoxButtons::YesNo), TBoxAnswer::No);
  EXPECT_EQ(seen.title, FromSjis("警告"));
  EXPECT_EQ(seen.text, FromSjis("<b>削除</b>"));
  EXPECT_EQ(seen.format, Qt::PlainText);
  EXPECT_EQ(seen.buttons, FromSjis("はい(&Y)|いいえ(&N)|"));

  Press("はい(&Y)", seen);
  EXPECT_EQ(WarningBox(nullptr, "x", TBoxButtons::YesNo), TBoxAnswer::Yes);
}

TEST(MessageBoxTest, CaptionsOfTheUsualBoxes) {
  Seen seen;
  Press("OK", seen);
  ErrorBox(nullptr, "e");
  EXPECT_EQ(seen.title, FromSjis("ｴﾗｰ"));
  Press("OK", seen);
  InformationBox(nullptr, "i");
  EXPECT_EQ(seen.title, FromSjis("情報"));
  Press("ｷｬﾝｾﾙ", seen);
  EXPECT_EQ(ShowMessageBox(nullptr, "q", "Velk", TBoxIcon::Error, TBoxButtons::OkCancel), TBoxAnswer::Cancel);
  EXPECT_EQ(seen.title, FromSjis("Velk"));
}

TEST(MessageBoxTest, BeepCanBeCounted) {
  int beeps = 0;
  SetBeepForTesting([&] { ++beeps; });
  DesktopBeep();
  DesktopBeep();
  SetBeepForTesting({});
  EXPECT_EQ(beeps, 2);
}
