// Pictures of the main window and its boxes for a person to look at (<build>/screens/*.png).
// Nothing here is asserted about pixels.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTreeWidget>

#include "desktop/MainWindow.h"
#include "desktop/msgbox.h"
#include "desktop/program.h"
#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "platform/clock.h"
#include "tests/desktop/support/desktop_util.h"
#include "tests/desktop/support/main_fixture.h"

// Six events of different types and states fill the list, with status panels, caption and address
// set by hand for a fixed picture.
TEST_F(MainWindowTest, ScreenshotsOfTheMainWindowAndItsBoxes) {
  EVENT_DATA dns = MakeEvent("example.jp の更新", 0, 4, 0);
  dns.LastResult = 0;
  EVENT_DATA failed = MakeEvent("自宅サーバー (DDNS)", 0, 5, 1);
  failed.IntervalIndex = 12;
  failed.LastResult = 92;
  EVENT_DATA daily = MakeEvent("バックアップ", 1, 1, 2);
  EVENT_DATA weekly = MakeEvent("週末のシャットダウン", 2, 2, 3);
  weekly.Weekday = 6;
  weekly.Enabled = 0;
  EVENT_DATA startup = MakeEvent("起動時の更新", 0, 6, 4);
  startup.LastTime = kTestNow - 10 * kMinute;
  EVENT_DATA hangup = MakeEvent("回線の切断", 3, 3, 5);
  hangup.MonthDayIndex = 2;
  WriteEvents({dns, failed, daily, weekly, startup, hangup});
  UseProgramFont();
  TForm1 &form = Start();
  form.Refresh1Click();
  // Row icons are set directly to show the due and running states.
  form.SetRowIcon(4, IconDue);
  form.SetRowIcon(2, IconRunning);
  form.SetAddressView("203.0.113.45");
  form.SetPanel(0, "更新しました");
  form.SetPanel(1, "CheckIP... 203.0.113.45 Successful. 203.0.113.45");
  form.SetCaption(FormatShortStamp(kTestNow) + " にexample.jp の更新が実行されました。");
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(0));
  SaveScreenshot(&form, "main_window");
  // The menus, each open on its own.
  const QList<QAction *> menus = form.menuBar()->actions();
  for (int i = 0; i < menus.size(); ++i) {
    QMenu *menu = menus[i]->menu();
    // Each menu is opened on its own at the form's top left and closed before the next.
    menu->popup(form.mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    SaveScreenshot(menu, "menu_" + std::to_string(i));
    menu->close();
  }
  for (QMenu *menu : {form.PopupMenu1, form.PopupMenu2}) {
    menu->popup(form.mapToGlobal(QPoint(40, 80)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    SaveScreenshot(menu, menu == form.PopupMenu1 ? "menu_list_popup" : "menu_tray_popup");
    menu->close();
  }

  // Each box is modal, so its callback is set before the call that opens it; No leaves the event
  // list as it was.
  WhenModalOpens([](QWidget *box) {
    SaveScreenshot(box, "box_delete");
    EXPECT_TRUE(ClickButton(box, "いいえ(&N)"));
  });
  form.Delete1Click();
  // The first event's last run is set seven minutes before the test's now before the run command
  // is used.
  EventList[0]->LastTime = kTestNow - 7 * kMinute;
  WhenModalOpens([](QWidget *box) {
    SaveScreenshot(box, "box_run_now");
    EXPECT_TRUE(ClickButton(box, "いいえ(&N)"));
  });
  form.Execute1Click();
  WhenModalOpens([](QWidget *box) {
    SaveScreenshot(box, "box_already_running");
    EXPECT_TRUE(ClickButton(box, "OK"));
  });
  ShowMessageBox(nullptr, "すでに起動しています", "Velk", TBoxIcon::Error);
  // Every box was closed by its callback, so no modal widget is left open.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
