// The scheduler core bound to the real widgets: one update through the window against a
// loopback peer, a failing one with its mail, and what the menus do while a run goes on.
#include <QAction>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "desktop/MainWindow.h"
#include "desktop/program.h"
#include "desktop/sjistext.h"
#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "engine/reply.h"
#include "platform/clock.h"
#include "platform/winsock.h"
#include "tests/desktop/support/main_fixture.h"
#include "tests/engine/support/scripted_peer.h"

namespace {

class Binding : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    SetPumpHook(&DesktopPump);
  }
  void TearDown() override {
    SetPumpHook(nullptr);
    MainWindowTest::TearDown();
  }
  void Definition(int port) {
    std::filesystem::create_directory(File("plug-in"));
    WriteTestFile(File("plug-in/loop.plg"),
                  "[Velk]\nVersion=3.0\n[Updater]\nMethod=GET\nScript=http://127.0.0.1:" +
                      std::to_string(port) + "/update?h=<H>\n[Response]\n1=good\n");
  }
  // One DNS event "T1" that is due now.
  TForm1 &StartWithDueEvent(const std::string &optionLines) {
    EVENT_DATA e = MakeEvent("T1", 0, 2, 0);
    SetField(e.Service, "loop");
    SetField(e.Host, "www");
    WriteIni("Log=1\r\n" + optionLines);
    WriteEvents({e});
    TForm1 &form = Start();
    EventList[0]->NextTime = kTestNow - kMinute;
    return form;
  }
};

std::string Sjis(const QString &text) {
  std::string out;
  ToSjis(text, out);
  return out;
}

}  // namespace

TEST_F(Binding, OneUpdateThroughTheWindow) {
  ScriptedPeer peer(
      PeerScript().Accept().Http().Sleep(300).Send(HttpReply("200 OK", "good 192.0.2.4")).Close());
  Definition(peer.Port());
  TForm1 &form = StartWithDueEvent("");
  EventList[0]->NextTime = kTestNow + kMinute;
  form.Timer1Timer();  // the first tick checks the address
  EXPECT_EQ(form.AddressView(), "192.0.2.4");
  EventList[0]->NextTime = kTestNow - kMinute;

  // What the window looks like while the run waits for the peer.
  bool looked = false;
  QTimer::singleShot(0, &form, [&] {
    looked = true;
    EXPECT_EQ(form.Busy(), 1);
    EXPECT_EQ(form.RowIcon(0), IconRunning);
    // The next pass of the pump comes after the run has shown its caption.
    QTimer::singleShot(0, &form, [&] { EXPECT_EQ(form.Caption(), "T1 実行中。。。"); });
    for (QAction *action : form.EventActions())
      EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    for (const char *name : {"Refresh1", "Exit1", "S1", "V1", "C1", "Help2", "About1", "O1", "L2", "Exit2"})
      EXPECT_TRUE(form.FindAction(name)->isEnabled()) << name;
    // Neither a command nor a second tick starts anything meanwhile.
    form.FindAction("Exit1")->trigger();
    EXPECT_TRUE(form.isVisible() || !form.ExitRequested);
    EXPECT_FALSE(form.ExitRequested);
    form.Timer1Timer();
    EXPECT_EQ(form.Busy(), 1);
  });
  form.show();
  form.Timer1Timer();  // the run
  EXPECT_TRUE(looked);
  EXPECT_TRUE(peer.Finish());
  EXPECT_NE(peer.Received(1).find("GET /update?h=www "), std::string::npos);

  const std::string caption = FormatShortStamp(kTestNow) + " にT1が実行されました。";
  EXPECT_EQ(form.Caption(), caption);
  EXPECT_EQ(Sjis(form.windowTitle()), caption);
  EXPECT_EQ(form.TrayHint(), caption);
  EXPECT_EQ(form.Panel(1), "Successful. 192.0.2.4");
  std::string message;
  GetResultMessage(1, File("plug-in/loop.plg"), message);
  EXPECT_EQ(form.Panel(0), message);
  EXPECT_EQ(form.AddressView(), "192.0.2.4");
  EXPECT_EQ(Sjis(form.IP_View->text()), "192.0.2.4");
  EXPECT_EQ(form.RowIcon(0), IconSucceeded);
  EXPECT_EQ(form.Busy(), 0);
  for (QAction *action : form.EventActions()) EXPECT_TRUE(action->isEnabled());
  EVENT_DATA saved{};
  ASSERT_TRUE(SavedRecord(0, saved));
  EXPECT_EQ(+saved.LastResult, 1);
  EXPECT_EQ(+saved.LastTime, kTestNow);
  EXPECT_EQ(std::string(FieldText(saved.LastIP)), "192.0.2.4");
  EXPECT_EQ(Sjis(form.ListView1->topLevelItem(0)->text(4)), "2月7日 9:05");
  const std::string log = ReadTestFile(File("log/events.log"));
  EXPECT_NE(log.find("★ " + caption + "\r\n　 " + message + "\r\n"), std::string::npos) << log;
}

TEST_F(Binding, FailedUpdateReportsAndMails) {
  Definition(FreeTcpPort());  // nobody listens
  TForm1 &form =
      StartWithDueEvent("Message=1\r\nSMTPServer=127.0.0.1\r\nSMTPPort=" + std::to_string(FreeTcpPort()) +
                        "\r\nSendTo=admin@example.org\r\n");
  form.Timer1Timer();
  EXPECT_EQ(form.RowIcon(0), IconFailed);
  const std::string caption = FormatShortStamp(kTestNow) + " にT1の実行に失敗しました";
  EXPECT_EQ(form.Caption(), caption);
  EXPECT_EQ(form.Panel(1), "Messaging...Error!");
  EXPECT_GE(+EventList[0]->LastResult, 90);
  EXPECT_NE(ReadTestFile(File("log/events.log")).find("▲ " + caption), std::string::npos);
}
