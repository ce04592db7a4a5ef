/*
 * Tests the desktop message-box helpers by answering each modal box as it opens, then checking the
 * box's title, text, text format and button labels, and the answer returned. Press is always
 * called before the call that shows the box, since its handler runs when the modal appears, and it
 * fills the shared Seen. The beep is counted through a test override that is reset afterwards.
 * Parameterized cases check that system text is read as UTF-8, and that characters with no Shift
 * JIS form become '?' in the Shift JIS copy.
 */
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

// The label is passed through FromSjis before it is compared with each button's text. If no button
// matches, the box is rejected, so it still closes.
void Press(const char *label, Seen &seen) {
  WhenModalOpens([label, &seen](QWidget *modal) {
    auto *box = qobject_cast<QMessageBox *>(modal);
    ASSERT_NE(box, nullptr);
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.format = box->textFormat();
    // Each label is appended with a trailing "|", and buttons is never cleared. A Seen reused
    // across boxes therefore piles up labels, so buttons is checked only after the first box.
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
  // PlainText means the "<b>" tags are shown literally rather than rendered as bold.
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
  // ShowMessageBox takes the caption directly. With OkCancel buttons, pressing the Cancel label
  // yields TBoxAnswer::Cancel.
  EXPECT_EQ(ShowMessageBox(nullptr, "q", "Velk", TBoxIcon::Error, TBoxButtons::OkCancel), TBoxAnswer::Cancel);
  EXPECT_EQ(seen.title, FromSjis("Velk"));
}

TEST(MessageBoxTest, BeepCanBeCounted) {
  int beeps = 0;
  SetBeepForTesting([&] { ++beeps; });
  DesktopBeep();
  DesktopBeep();
  // Clears the override so that later tests use the normal beep.
  SetBeepForTesting({});
  EXPECT_EQ(beeps, 2);
}

struct NativeCase {
  const char *name;
  std::string native;  // UTF-8, as the system gives it
  std::u16string shown;
  std::string sjis;  // for the window's caption and panels
};

void PrintTo(const NativeCase &c, std::ostream *os) { *os << c.name; }

class NativeText : public testing::TestWithParam<NativeCase> {};

TEST_P(NativeText, IsReadAsUtf8) {
  const NativeCase &c = GetParam();
  EXPECT_EQ(FromNative(c.native), QString::fromStdU16String(c.shown));
  EXPECT_EQ(NativeToSjis(c.native), c.sjis);
}

INSTANTIATE_TEST_SUITE_P(
    MessageBox, NativeText,
    testing::Values(NativeCase{"Ascii", "cannot open: /tmp/x", u"cannot open: /tmp/x", "cannot open: /tmp/x"},
                    NativeCase{"Kanji", "/home/\xE5\xA4\xAA\xE9\x83\x8E/velk.dat", u"/home/太郎/velk.dat",
                               "/home/太郎/velk.dat"},
                    NativeCase{"NoShiftJisForm", "caf\xC3\xA9 \xF0\x9F\x98\x80!", u"café 😀!", "caf? ?!"},
                    NativeCase{"NotUtf8", "a\x83\x41z", u"a\uFFFD\u0041z", "a?Az"}),
    [](const testing::TestParamInfo<NativeCase> &param) { return std::string(param.param.name); });

TEST(MessageBoxTest, SystemErrorBoxShowsTheLeadThenTheSystemText) {
  Seen seen;
  Press("OK", seen);
  SystemErrorBox(nullptr, "保存できませんでした", "cannot replace: /home/\xE5\xA4\xAA\xE9\x83\x8E/velk.dat");
  EXPECT_EQ(seen.title, FromSjis("ｴﾗｰ"));
  EXPECT_EQ(seen.text,
            FromSjis("保存できませんでした\n") + QString::fromUtf16(u"cannot replace: /home/太郎/velk.dat"));
  EXPECT_EQ(seen.format, Qt::PlainText);
  Press("OK", seen);
  // With an empty lead, no newline is added, so the text is just the system text. It is still
  // plain, so the markup stays literal.
  SystemErrorBox(nullptr, "", "<b>x</b>");
  EXPECT_EQ(seen.text, QStringLiteral("<b>x</b>"));
}
