#include "desktop/AboutBox.h"

#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "desktop/formkit.h"
#include "desktop/pictures.h"
#include "desktop/sjistext.h"

namespace {

// Side of the icon in pixels, used for both the label's fixed size and the pixmap asked of
// ProgramIcon.
constexpr int kIconSize = 41;

class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(QWidget *owner);
  // Left empty by the constructor; ShowAboutBox fills it.
  QLabel *Version;

 protected:
  void showEvent(QShowEvent *event) override;
};

// Plain-text format keeps any text from being taken as rich-text markup. The label has no parent
// until a layout adopts it.
QLabel *PlainLabel(const char *name, const char *text) {
  auto *label = new QLabel(FromSjis(text));
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

TAboutBox::TAboutBox(QWidget *owner) : QDialog(owner) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(FromSjis("バージョン情報"));

  auto *Image1 = new QLabel;
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setFixedSize(kIconSize, kIconSize);
  Image1->setPixmap(ProgramIcon().pixmap(kIconSize, kIconSize));

  QLabel *Label1 = PlainLabel("Label1", "Velk DynamicDNS Client Tool");
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);
  Version = PlainLabel("Version", "");
  QLabel *Label2 = PlainLabel("Label2", "Copyright (C) the Velk developers");

  auto *texts = new QVBoxLayout;
  texts->setSpacing(6);
  texts->addWidget(Label1);
  texts->addWidget(Version);
  texts->addSpacing(10);
  texts->addWidget(Label2);
  auto *top = new QHBoxLayout;
  top->setSpacing(16);
  top->addWidget(Image1, 0, Qt::AlignTop);
  top->addLayout(texts, 1);

  auto *Bevel1 = new QFrame;
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);

  auto *Button1 = new QPushButton(FromSjis("&OK"));
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  // OK accepts the dialog, which ends RunDialog.
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addStretch(1);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addWidget(Bevel1);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // a dialog border: not resizable
}

void TAboutBox::showEvent(QShowEvent *event) {
  // Centred on the screen with its frame (as far as the window system has told it); the halves
  // are cut toward zero like any integer division.
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->geometry();
    QSize size = frameGeometry().size();
    // For example, a 1920×1080 screen at (0, 0) and a 400×200 frame put the window at (760, 440).
    move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
  }
  QDialog::showEvent(event);
}

}  // namespace

void ShowAboutBox(QWidget *mainWindow) {
  TAboutBox box(mainWindow);
  box.Version->setText(FromSjis("Version 1.62"));
  RunDialog(box);
}
