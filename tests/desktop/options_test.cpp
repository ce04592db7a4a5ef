// The options dialog and the options command, offscreen, with loopback peers for its tests.
#include "desktop/Options.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "desktop/program.h"
#include "desktop/sjistext.h"
#include "engine/global.h"
#include "engine/icmp.h"
#include "engine/settings.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/common/test_util.h"
#include "tests/desktop/support/desktop_util.h"
#include "tests/desktop/support/dialog_script.h"
#include "tests/engine/support/net_peers.h"

namespace {

// Expected texts are run through FromSjis, the same conversion the dialog uses, so comparisons are
// between QStrings built the same way.
QString Q(const char *sjis) { return FromSjis(sjis); }

// Each test starts from default Settings in its own temporary app folder, with a fixed clock and a
// fake adapter list; the destructor puts the shared globals back.
class OptionsTest : public testing::Test {
 protected:
  OptionsTest() {
    SetAppDir(dir_.path());
    Settings = TSettings{};
    StartMinimized = false;
    // Both countdowns start at 99 so a test can tell whether StoreControls touched them:
    // PingCountdown becomes interval*60 only when ping is on, and IPCheckCountdown always becomes
    // 0.
    Scheduler.IPCheckCountdown = 99;
    Scheduler.PingCountdown = 99;
    UseProgramFont();  // pictures show what a user sees
    // The fixed clock makes the test mail's stamp read 12/17 10:05.
    SetClockForTesting([] { return EncodeDate(2026, 12, 17) + EncodeTime(10, 5, 30); });
    // Two interfaces are listed; the dialog puts its auto-detect entry at index 0, so "LAN Adapter
    // One" is index 1 and "Dial Adapter" is index 2.
    WriteTestFile(dir_.file("adapters"),
                  "if 1 ethernet LAN Adapter One\nip 1 192.0.2.7\nif 2 ppp Dial Adapter\n");
    // The environment variable points the adapter lookup at this file instead of the machine's
    // adapters.
    setenv("VELK_FAKE_ADAPTERS", dir_.file("adapters").c_str(), 1);
  }
  // Settings, StartMinimized and the clock are process-wide, so they are reset here or the next
  // test would see this test's values.
  ~OptionsTest() override {
    unsetenv("VELK_FAKE_ADAPTERS");
    SetClockForTesting({});
    Settings = TSettings{};
    StartMinimized = false;
  }
  // The settings as SaveSettings writes them.
  std::string Saved() {
    std::string path = dir_.file("dump.ini");
    // The old dump is removed first so the text returned comes only from this SaveSettings call.
    std::remove(path.c_str());
    SaveSettings(path);
    return ReadTestFile(path);
  }

  TempDir dir_;
  TBeepCounter beeps_;
};

// Each case maps a PingMode byte to the radio button LoadControls checks and to the byte
// StoreControls writes back. Combinations it does not know fall to RadioButton4 and are stored as
// 0: 0x31 and 0x10 become 0x00, while 0x05 shows RadioButton5 and is stored as 0x01.
TEST_F(OptionsTest, PingModeChoosesItsButtonAndIsStoredBack) {
  struct Case {
    uint8_t mode;
    QRadioButton *TForm3::*button;
    uint8_t stored;
  } cases[] = {{0x00, &TForm3::RadioButton4, 0x00}, {0x01, &TForm3::RadioButton5, 0x01},
               {0x05, &TForm3::RadioButton5, 0x01}, {0x11, &TForm3::RadioButton6, 0x11},
               {0x21, &TForm3::RadioButton7, 0x21}, {0x31, &TForm3::RadioButton4, 0x00},
               {0x10, &TForm3::RadioButton4, 0x00}};
  for (const Case &c : cases) {
    Settings.PingMode = c.mode;
    Settings.PingInterval = 7;
    Scheduler.PingCountdown = 99;
    TForm3 dialog;
    dialog.LoadControls();
    // The unary plus prints the byte as a number rather than as a character in the failure
    // message.
    EXPECT_TRUE((dialog.*c.button)->isChecked()) << +c.mode;
    dialog.StoreControls();
    EXPECT_EQ(Settings.PingMode, c.stored) << +c.mode;
    // A stored nonzero mode resets the countdown to PingInterval minutes in seconds, 7*60 = 420;
    // mode 0 leaves the 99 set above.
    EXPECT_EQ(Scheduler.PingCountdown, c.stored ? 7 * 60 : 99) << +c.mode;
    EXPECT_EQ(Scheduler.IPCheckCountdown, 0);
  }
}

// The clamp runs when focus leaves the edit. Ping time has minimum 2 and default 5; check interval
// has minimum 5 and default 10; DNS interval runs from 15 to 1440 with default 60. For example,
// "2000" becomes "1440" and "ab" becomes "5".
TEST_F(OptionsTest, IntervalsAreClampedWhenTheEditIsLeft) {
  struct Case {
    QWidget *TForm3::*page;
    QLineEdit *TForm3::*edit;
    const char *typed;
    const char *shown;
  } cases[] = {{&TForm3::TabSheet5, &TForm3::Eb_PingTime, "1", "2"},
               {&TForm3::TabSheet5, &TForm3::Eb_PingTime, "ab", "5"},
               {&TForm3::TabSheet5, &TForm3::Eb_PingTime, "99", "99"},
               {&TForm3::TabSheet4, &TForm3::Eb_Check, "4", "5"},
               {&TForm3::TabSheet4, &TForm3::Eb_Check, "x", "10"},
               {&TForm3::TabSheet4, &TForm3::Eb_Check, "77", "77"},
               {&TForm3::TabSheet2, &TForm3::Eb_DNSInterval, "2000", "1440"},
               {&TForm3::TabSheet2, &TForm3::Eb_DNSInterval, "abc", "60"},
               {&TForm3::TabSheet2, &TForm3::Eb_DNSInterval, "14", "15"}};
  TForm3 dialog;
  // Ping is switched on before loading, so the ping page starts with a mode other than off.
  Settings.PingMode = 0x01;
  dialog.LoadControls();
  dialog.show();
  // The window must be active for focus to move on Tab, which is what triggers the leave handling.
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  for (const Case &c : cases) {
    QLineEdit *edit = dialog.*c.edit;
    dialog.PageControl1->setCurrentWidget(dialog.*c.page);
    edit->setFocus(Qt::OtherFocusReason);
    // Selecting all makes the typed text replace the loaded value instead of being appended to it.
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromLatin1(c.typed));
    QTest::keyClick(edit, Qt::Key_Tab);
    // Focus having left proves the Tab was taken as leaving the field, so the text check that
    // follows sees the clamped value.
    EXPECT_FALSE(edit->hasFocus());
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown)) << c.typed;
  }
}

TEST_F(OptionsTest, OkStoresTheSettingsAndWritesVelkIni) {
  // The script runs once RunOptionsDialog has shown the TForm3; clicking Button1 accepts it.
  WhenDialogOpens<TForm3>([](TForm3 *d) {
    // CheckBox1 sets StartMinimized and the Minimize key in the Option section.
    d->CheckBox1->setChecked(true);
    d->Cb_Log->setChecked(true);
    d->RadioButton7->click();
    // Leading and trailing spaces are trimmed on store, as the checks below show.
    d->Eb_PingHost->setText(QStringLiteral("  127.0.0.1 "));
    d->Eb_PingTime->setText(QStringLiteral("15"));
    d->Rb_Remote->click();
    d->Eb_Script->setText(QStringLiteral(" http://127.0.0.1/ip "));
    d->Cb_NeedAuth->click();
    d->Eb_ScrPass->setText(QStringLiteral("user:pw"));
    // Index 2 is "Dial Adapter", because index 0 is the auto-detect entry.
    d->AdapterList->setCurrentIndex(2);
    d->Eb_DNSInterval->setText(QStringLiteral("120"));
    d->Button1->click();
  });
  EXPECT_TRUE(RunOptionsDialog(nullptr));
  EXPECT_TRUE(StartMinimized);
  EXPECT_EQ(Settings.PingMode, 0x21);
  EXPECT_EQ(Settings.PingHost, "127.0.0.1");
  EXPECT_EQ(Scheduler.PingCountdown, 15 * 60);
  EXPECT_EQ(Settings.CheckScript, "http://127.0.0.1/ip");
  EXPECT_EQ(Settings.CheckAdapterName, "Dial Adapter");
  // ProtectInterval is a fraction of a day: 120 minutes over 1440 minutes per day.
  EXPECT_EQ(ProtectInterval, 120 / 1440.0);
  // Read back as the next start reads velk.ini.
  const TSettings stored = Settings;
  Settings = TSettings{};
  LoadSettings(IniPath);
  EXPECT_TRUE(Settings.Log);
  EXPECT_EQ(Settings.PingMode, 0x21);
  EXPECT_EQ(Settings.PingHost, "127.0.0.1");
  EXPECT_EQ(Settings.PingInterval, 15);
  // CheckMode 2 is Rb_Remote; Rb_Local stores 1 and Rb_Default 0.
  EXPECT_EQ(Settings.CheckMode, 2);
  EXPECT_EQ(Settings.CheckScript, "http://127.0.0.1/ip");
  EXPECT_TRUE(Settings.CheckScriptNeedAuth);
  EXPECT_EQ(Settings.CheckScriptAuth, "user:pw");
  EXPECT_EQ(Settings.CheckAdapterName, "Dial Adapter");
  EXPECT_EQ(Settings.EventInterval, 120);
  const std::string loaded = Saved();
  Settings = stored;
  // Dumping the reloaded settings and the stored ones gives the same text, so no field is lost on
  // the way through the file.
  EXPECT_EQ(loaded, Saved());
  std::string minimize;
  // StartMinimized is not part of Settings, so its key is read straight from the file.
  ReadIniString("Option", "Minimize", "0", IniPath, 129, minimize);
  EXPECT_EQ(minimize, "1");
  // Lines end in CR LF, and the password is kept scrambled only.
  const std::string ini = ReadTestFile(IniPath);
  EXPECT_NE(ini.find("[Option]\r\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("user:pw"), std::string::npos) << ini;
}

TEST_F(OptionsTest, CancelWritesNothingAndStoresNothing) {
  // The file is written with CR LF lines as the program writes them; PingMode=17 is 0x11.
  WriteTestFile(IniPath,
                "[Option]\r\nSendTo=a@example.jp\r\nCheckAdapterName=LAN Adapter One\r\nPingMode=17\r\n");
  LoadSettings(IniPath);
  // Both the dumped settings and the raw file bytes are kept, so the checks below see any change
  // in memory or on disk.
  const std::string before = Saved(), file = ReadTestFile(IniPath);
  WhenDialogOpens<TForm3>([](TForm3 *d) {
    d->CheckBox1->setChecked(true);
    d->Eb_Email->setText(QStringLiteral("b@example.jp"));
    // Several controls are changed before Button2 cancels, so any partial store would show.
    d->RadioButton4->click();
    d->Button2->click();
  });
  EXPECT_FALSE(RunOptionsDialog(nullptr));
  EXPECT_EQ(ReadTestFile(IniPath), file);
  EXPECT_EQ(Saved(), before);
  EXPECT_FALSE(StartMinimized);
}

TEST_F(OptionsTest, AnAdapterThatIsGoneIsForgottenEvenOnCancel) {
  Settings.CheckAdapterName = "LAN Adapter One";
  {
    TForm3 dialog;
    dialog.LoadControls();
    // The record's adapter is found in the fake list, so it is selected at index 1, after the
    // auto-detect entry.
    EXPECT_EQ(dialog.AdapterList->currentIndex(), 1);
    EXPECT_EQ(dialog.AdapterList->count(), 3);
    EXPECT_EQ(dialog.AdapterList->itemText(0), Q("アダプタを自動で検出する"));
  }
  // This dialog is destroyed without storing, so the name is still there.
  EXPECT_EQ(Settings.CheckAdapterName, "LAN Adapter One");
  // An adapter missing from the list is cleared by loading the dialog itself, so even Cancel
  // leaves the name empty.
  Settings.CheckAdapterName = "Removed Adapter";
  WhenDialogOpens<TForm3>([](TForm3 *d) { d->Button2->click(); });
  EXPECT_FALSE(RunOptionsDialog(nullptr));
  EXPECT_EQ(Settings.CheckAdapterName, "");
}

// Both modes other than the page (CheckMode 2) clear the stored authentication and its switch.
TEST_F(OptionsTest, DetectionOtherThanAPageDropsTheAuthentication) {
  for (QRadioButton *TForm3::*mode : {&TForm3::Rb_Local, &TForm3::Rb_Default}) {
    Settings.CheckMode = 2;
    Settings.CheckScriptAuth = "a:b";
    Settings.CheckScriptNeedAuth = true;
    TForm3 dialog;
    dialog.LoadControls();
    (dialog.*mode)->click();
    dialog.StoreControls();
    EXPECT_EQ(Settings.CheckScriptAuth, "");
    EXPECT_FALSE(Settings.CheckScriptNeedAuth);
    EXPECT_EQ(Settings.CheckMode, mode == &TForm3::Rb_Local ? 1 : 0);
  }
}

// Each edit is enabled and emptied first, so all 200 typed digits reach it and only its maximum
// length cuts them off.
TEST_F(OptionsTest, TextLimitsAreWhatTheSettingsHold) {
  struct Case {
    QLineEdit *TForm3::*edit;
    int max;
  } cases[] = {{&TForm3::Eb_Script, 128},  {&TForm3::Eb_PingHost, 128}, {&TForm3::Eb_ScrPass, 128},
               {&TForm3::Eb_Email, 50},    {&TForm3::Eb_SMTP, 50},      {&TForm3::Eb_Proxy, 30},
               {&TForm3::Eb_ProxyPort, 5}, {&TForm3::Eb_Check, 2},      {&TForm3::Eb_PingTime, 2}};
  TForm3 dialog;
  for (const Case &c : cases) {
    QLineEdit *edit = dialog.*c.edit;
    edit->setEnabled(true);
    edit->clear();
    QTest::keyClicks(edit, QString(200, QLatin1Char('1')));
    EXPECT_EQ(edit->text().size(), c.max) << c.max;
  }
}

// Mode 2 and authentication on are loaded first, so the script and password edits start enabled
// and the adapter list starts disabled.
TEST_F(OptionsTest, ControlsAreEnabledByTheirSwitches) {
  TForm3 dialog;
  Settings.CheckMode = 2;
  Settings.CheckScriptNeedAuth = true;
  dialog.LoadControls();
  dialog.show();
  // Mail is off in default settings, so its edit and test button start disabled.
  EXPECT_FALSE(dialog.Eb_Email->isEnabled());
  EXPECT_FALSE(dialog.Bt_MailTest->isEnabled());
  // CheckBox5 switches mail on, enabling the SMTP fields and the mail test button.
  dialog.CheckBox5->click();
  EXPECT_TRUE(dialog.Eb_SMTP_PORT->isEnabled());
  EXPECT_TRUE(dialog.Bt_MailTest->isEnabled());
  EXPECT_FALSE(dialog.Eb_Proxy->isEnabled());
  // CheckBox4 switches the proxy on, enabling its fields.
  dialog.CheckBox4->click();
  EXPECT_TRUE(dialog.Eb_ProxyPort->isEnabled());
  EXPECT_TRUE(dialog.Eb_Script->isEnabled());
  EXPECT_TRUE(dialog.Eb_ScrPass->isEnabled());
  EXPECT_FALSE(dialog.AdapterList->isEnabled());
  // Local detection disables the script page controls and enables the adapter list; with ping
  // still off, the ping test button stays disabled.
  dialog.Rb_Local->click();
  EXPECT_FALSE(dialog.Eb_Script->isEnabled());
  EXPECT_FALSE(dialog.Label6->isEnabled());
  EXPECT_FALSE(dialog.Eb_ScrPass->isEnabled());
  EXPECT_TRUE(dialog.AdapterList->isEnabled());
  EXPECT_FALSE(dialog.Button4->isEnabled());
  // RadioButton6 turns ping on, enabling the host edit, its label and the ping test button.
  dialog.RadioButton6->click();
  EXPECT_TRUE(dialog.Eb_PingHost->isEnabled());
  EXPECT_TRUE(dialog.Label9->isEnabled());
  EXPECT_TRUE(dialog.Button4->isEnabled());
}

// Every number field is read at OK: one that is no number shows the conversion error with its
// page in front, keeps the dialog open and stores nothing.
TEST_F(OptionsTest, ANumberFieldThatIsNoNumberKeepsTheDialogOpenWithNothingStored) {
  struct Case {
    QLineEdit *TForm3::*edit;
    QWidget *TForm3::*page;
    const char *typed;
  } cases[] = {{&TForm3::Eb_DNSInterval, &TForm3::TabSheet2, "abc"},
               {&TForm3::Eb_SMTP_PORT, &TForm3::TabSheet2, "25x"},
               {&TForm3::Eb_ProxyPort, &TForm3::TabSheet3, "8o"},
               {&TForm3::Eb_ProxyPort, &TForm3::TabSheet3, ""},
               {&TForm3::Eb_Check, &TForm3::TabSheet4, "1 0"},
               {&TForm3::Eb_PingTime, &TForm3::TabSheet5, "-"}};
  // The loaded proxy port is 8080, so the empty-text case differs from the loaded value.
  WriteTestFile(IniPath, "[Option]\r\nProxyPort=8080\r\n");
  LoadSettings(IniPath);
  const std::string before = Saved(), file = ReadTestFile(IniPath);
  for (const Case &c : cases) {
    // The recorder is scoped to one case, so each case expects exactly one box.
    TBoxRecorder boxes;
    bool open = false;
    QWidget *page = nullptr;
    WhenDialogOpens<TForm3>([&](TForm3 *d) {
      // Checkboxes are changed as well, so a partial store would show in Saved and StartMinimized.
      d->CheckBox1->setChecked(true);
      d->Cb_Log->setChecked(true);
      (d->*c.edit)->setText(QString::fromLatin1(c.typed));
      d->Button1->click();
      // Still being visible after OK means OK was refused.
      open = d->isVisible();
      // The page is recorded only if it is the one holding the bad field.
      page = d->PageControl1->currentWidget() == d->*c.page ? d->*c.page : nullptr;
      // Cancel closes the dialog so RunOptionsDialog returns false.
      d->Button2->click();
    });
    EXPECT_FALSE(RunOptionsDialog(nullptr)) << c.typed;
    EXPECT_TRUE(open) << c.typed;
    EXPECT_NE(page, nullptr) << c.typed;
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.typed;
    // The box quotes the typed text as it was, so the empty case reads as two quote marks before
    // the message.
    EXPECT_EQ(boxes.boxes[0].text, Q("'") + QString::fromLatin1(c.typed) + Q("' は整数ではありません"));
    EXPECT_EQ(boxes.boxes[0].title, Q("ｴﾗｰ"));
    EXPECT_EQ(Saved(), before) << c.typed;
    EXPECT_EQ(ReadTestFile(IniPath), file) << c.typed;
    EXPECT_FALSE(StartMinimized) << c.typed;
  }
}

// Texts loaded from velk.ini that the user leaves alone are written back as they were read,
// also codes Shift-JIS has twice (0xED40 and 0xFA5C are one character).
TEST_F(OptionsTest, UnchangedTextsAreStoredByteForByte) {
  // The bytes go at the start, middle and end of the texts and into the user:password form, so
  // each text field is checked.
  const std::string twin = "\xED\x40";
  Settings.CheckMode = 2;
  Settings.CheckScriptNeedAuth = true;
  Settings.CheckScriptAuth = twin + ":pw";
  Settings.CheckScript = "http://127.0.0.1/" + twin;
  Settings.SendTo = twin + "@example.jp";
  Settings.SMTPServer = twin + ".example.jp";
  Settings.ProxyServer = twin + ".proxy";
  Settings.PingHost = twin + ".ping";
  const TSettings loaded = Settings;
  // Only OK is clicked, with no edits, so every text should come back with exactly the bytes it
  // was loaded with.
  WhenDialogOpens<TForm3>([](TForm3 *d) { d->Button1->click(); });
  ASSERT_TRUE(RunOptionsDialog(nullptr));
  Settings = TSettings{};
  LoadSettings(IniPath);
  EXPECT_EQ(Settings.CheckScriptAuth, loaded.CheckScriptAuth);
  EXPECT_EQ(Settings.CheckScript, loaded.CheckScript);
  EXPECT_EQ(Settings.SendTo, loaded.SendTo);
  EXPECT_EQ(Settings.SMTPServer, loaded.SMTPServer);
  EXPECT_EQ(Settings.ProxyServer, loaded.ProxyServer);
  EXPECT_EQ(Settings.PingHost, loaded.PingHost);
}

// Return in Eb_Check triggers OK without focus leaving any field, yet the stored values are still
// clamped: 0 gives 5, 15 and 2.
TEST_F(OptionsTest, EnterOnOkClampsTheIntervals) {
  WhenDialogOpens<TForm3>([](TForm3 *d) {
    // RadioButton5 turns ping on, so the ping time is stored from its edit.
    d->RadioButton5->click();
    d->Eb_DNSInterval->setText(QStringLiteral("0"));
    d->Eb_PingTime->setText(QStringLiteral("0"));
    d->PageControl1->setCurrentWidget(d->TabSheet4);
    d->Eb_Check->setFocus();
    d->Eb_Check->setText(QStringLiteral("0"));
    QTest::keyClick(d->Eb_Check, Qt::Key_Return);
  });
  EXPECT_TRUE(RunOptionsDialog(nullptr));
  EXPECT_EQ(Settings.CheckInterval, 5);
  EXPECT_EQ(Settings.EventInterval, 15);
  EXPECT_EQ(Settings.PingInterval, 2);
}

TEST_F(OptionsTest, MailTestSendsWithTheTypedValuesAndRestoresTheSettings) {
  // SmtpSink listens on loopback; its port is typed into the dialog.
  SmtpSink sink;
  Settings.SendTo = "kept@example.jp";
  Settings.SMTPServer = "kept.example.jp";
  // The stored settings differ from the typed ones, so the checks can tell the test used the typed
  // values and put the stored ones back.
  Settings.SMTPPort = 2525;
  TForm3 dialog;
  dialog.LoadControls();
  dialog.show();
  dialog.CheckBox3->click();
  dialog.Eb_Email->setText(QStringLiteral("admin@example.jp"));
  dialog.Eb_SMTP->setText(QStringLiteral("127.0.0.1"));
  dialog.Eb_SMTP_PORT->setText(QString::number(sink.Port()));
  {
    TBoxRecorder boxes;
    // The handler is called directly, so its box is recorded before the call returns.
    dialog.Bt_MailTestClick();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              Q("テストメールを送信しました\nうまく送信できない場合は設定を見直してください"));
    EXPECT_EQ(boxes.boxes[0].title, Q("情報"));
  }
  std::string mail = sink.Message(1);
  EXPECT_NE(mail.find("Subject: +++ Velk TestMail +++\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("To: \"Velk Admin\" <admin@example.jp>"), std::string::npos) << mail;
  // The body starts after the first blank line; its first line is ISO-2022-JP and carries the
  // fixed clock's 12/17 10:05.
  std::string body = mail.substr(mail.find("\r\n\r\n") + 4);
  EXPECT_EQ(Iso2022JpToUtf8(body.substr(0, body.find("\r\n"))),
            reinterpret_cast<const char *>(u8"送信テスト：12/17 10:05"));
  EXPECT_EQ(Settings.SendTo, "kept@example.jp");
  EXPECT_EQ(Settings.SMTPServer, "kept.example.jp");
  EXPECT_EQ(Settings.SMTPPort, 2525);
  EXPECT_TRUE(dialog.Bt_MailTest->isEnabled());

  // A free port has no listener, so sending fails and an error box is shown.
  dialog.Eb_SMTP_PORT->setText(QString::number(FreeTcpPort()));  // nobody listens
  TBoxRecorder boxes;
  dialog.Bt_MailTestClick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, Q("エラーが発生しました"));
  EXPECT_EQ(boxes.boxes[0].title, Q("ｴﾗｰ"));
  // The settings are restored and the button enabled again on failure too.
  EXPECT_EQ(Settings.SMTPPort, 2525);
  EXPECT_TRUE(dialog.Bt_MailTest->isEnabled());
}

// A route body for ScriptedHttpPeer: a JSON object with one chunk holding a raw HTTP/1.0 response
// with the given status line and HTML body.
std::string Page(const std::string &status, const std::string &body) {
  return "{\"chunks\": [" + JsonText("HTTP/1.0 " + status + "\r\nContent-Type: text/html\r\n\r\n" + body) +
         "]}";
}

TEST_F(OptionsTest, DetectionTestReadsTheTypedPageAndRestoresTheSettings) {
  // Five routes cover a public address, a private one, a 404, a frameset and a page with no
  // address.
  ScriptedHttpPeer peer("{\"routes\": {\"/ip\": " + Page("200 OK", "Address: 203.0.113.5") +
                        ", \"/private\": " + Page("200 OK", "Address: 192.168.1.1") +
                        ", \"/missing\": " + Page("404 Not Found", "none") +
                        ", \"/frames\": " + Page("200 OK", "<frameset><frame src=x></frameset>") +
                        ", \"/nothing\": " + Page("200 OK", "no address") + "}}");
  auto url = [&](const char *path) {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(peer.port()).arg(QString::fromLatin1(path));
  };
  // Stored settings use names that cannot resolve and must be unchanged after every run, since the
  // test uses only the dialog's values.
  Settings.CheckScript = "http://kept.invalid/";
  Settings.Proxy = true;
  Settings.ProxyServer = "proxy.invalid";
  Settings.ProxyPort = 3128;
  Settings.CheckScriptAuth = "kept:auth";
  struct Case {
    const char *path;
    // notPrivate sets Cb_Private: with it checked, a private address gets a warning added; with it
    // unchecked, the same address is plain information.
    bool notPrivate;
    const char *text;
    QMessageBox::Icon icon;
  } cases[] = {
      {"/ip", true, "IP Address : 203.0.113.5", QMessageBox::Information},
      {"/private", true, "IP Address : 192.168.1.1\n\n※検出しましたがグローバルIPアドレスではありません。",
       QMessageBox::Warning},
      {"/private", false, "IP Address : 192.168.1.1", QMessageBox::Information},
      {"/missing", true, "Error: 指定のリクエストが見つかりません", QMessageBox::Critical},
      {"/frames", true,
       "フレームを検出しました。\nフレームで切られている場合はフレーム参照先のURLを指定してください。",
       QMessageBox::Critical},
      {"/nothing", true, "有効なIPアドレスを検出できませんでした。", QMessageBox::Critical},
  };
  TForm3 dialog;
  dialog.LoadControls();
  dialog.show();
  dialog.Rb_Remote->click();
  // The loaded proxy setting checked CheckBox4, so this click turns the proxy off for the
  // requests.
  dialog.CheckBox4->click();  // no proxy for the test
  for (const Case &c : cases) {
    dialog.Eb_Script->setText(url(c.path));
    dialog.Cb_Private->setChecked(c.notPrivate);
    TBoxRecorder boxes;
    // Each result, good or bad, beeps exactly once.
    int beeps = beeps_.count;
    dialog.Button3Click();
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.path;
    EXPECT_EQ(boxes.boxes[0].text, Q(c.text)) << c.path;
    EXPECT_EQ(boxes.boxes[0].icon, c.icon) << c.path;
    EXPECT_EQ(beeps_.count, beeps + 1);
    EXPECT_TRUE(dialog.Button3->isEnabled());
    EXPECT_EQ(Settings.CheckScript, "http://kept.invalid/");
    EXPECT_TRUE(Settings.Proxy);
    EXPECT_EQ(Settings.ProxyServer, "proxy.invalid");
    EXPECT_EQ(Settings.ProxyPort, 3128);
    EXPECT_EQ(Settings.CheckScriptAuth, "kept:auth");
  }

  // A proxy port that is no number ends the test before anything is asked.
  dialog.Eb_ProxyPort->setText(QStringLiteral("8o"));
  TBoxRecorder boxes;
  dialog.Button3Click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, Q("'8o' は整数ではありません"));
  EXPECT_TRUE(dialog.Button3->isEnabled());
  EXPECT_EQ(Settings.ProxyPort, 3128);
}

TEST_F(OptionsTest, PingTestReportsTheTypedHost) {
  std::string expected;
  // Ping is run directly first to get its text and result code for comparison.
  int32_t result = Ping("127.0.0.1", expected);
  TForm3 dialog;
  dialog.LoadControls();
  dialog.show();
  dialog.RadioButton5->click();
  dialog.Eb_PingHost->setText(QStringLiteral("127.0.0.1"));
  TBoxRecorder boxes;
  dialog.Button4Click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  QString text = boxes.boxes[0].text;
  EXPECT_TRUE(text.startsWith(Q("Ping > 127.0.0.1\n\n"))) << text.toStdString();
  // The line of Ping itself, up to the round-trip time that differs between two pings.
  size_t bracket = expected.find(']');
  EXPECT_TRUE(
      text.contains(FromSjis(bracket == std::string::npos ? expected : expected.substr(0, bracket + 1))))
      << text.toStdString();
  // A zero result is shown as information and anything else as a warning.
  EXPECT_EQ(boxes.boxes[0].icon, result == 0 ? QMessageBox::Information : QMessageBox::Warning) << expected;
  EXPECT_EQ(beeps_.count, 1);
}

TEST_F(OptionsTest, ScreenshotsOfEveryPage) {
  Settings.SendTo = "admin@example.jp";
  Settings.SMTPServer = "mail.example.jp";
  Settings.Message = true;
  Settings.CheckMode = 1;
  Settings.CheckAdapterName = "LAN Adapter One";
  Settings.CheckScript = "http://127.0.0.1/ip";
  Settings.PingMode = 0x11;
  Settings.PingHost = "127.0.0.1";
  Settings.Proxy = true;
  Settings.ProxyServer = "proxy.example.jp";
  Settings.ProxyPort = 8080;
  TForm3 dialog;
  dialog.LoadControls();
  dialog.show();
  const char *names[] = {"options_general", "options_events", "options_proxy", "options_ipwatch",
                         "options_ping"};
  // Pages are saved in tab order, matching the five names.
  for (int page = 0; page < 5; ++page) {
    dialog.PageControl1->setCurrentIndex(page);
    SaveScreenshot(&dialog, names[page]);
  }
}

}  // namespace
