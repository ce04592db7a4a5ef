// Add, Edit and the options command from the main window's menus, on velk.dat and velk.ini bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "desktop/EditEvent.h"
#include "desktop/Options.h"
#include "desktop/msgbox.h"
#include "desktop/sjistext.h"
#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/settings.h"
#include "platform/file.h"
#include "tests/desktop/support/dialog_script.h"
#include "tests/desktop/support/main_fixture.h"

namespace {

// EXPECT_EQ takes its arguments by reference, which cannot bind to a member of a packed record;
// passing the field by value makes the copy first.
template <typename T>
T Value(T field) {  // a copy of a packed record's field
  return field;
}

class AddEditTest : public MainWindowTest {
 protected:
  // Each test gets a plug-in folder with one definition, dyn.plg, whose Domains entry example.jp
  // is what the Add test types as server, and whose Updater and Options entries are what the saved
  // Options field is compared against.
  void SetUp() override {
    MainWindowTest::SetUp();
    mkdir(File("plug-in").c_str(), 0755);
    mkdir(File("log").c_str(), 0755);
    WriteTestFile(File("plug-in/dyn.plg"),
                  "[Velk]\nVersion=3.0\n[ServiceInfo]\nName=Dyn\n[Updater]\nIPAddress=X\nAutoIPAddress=Y\n"
                  "[Domains]\nexample.jp\n[Options]\nO1a=m\nO1b=m=\nO1c=1|2\n");
  }
};

TEST_F(AddEditTest, AddListsAndSavesTheNewEventWithTheTimerStopped) {
  // The only event holds ID 0, so the smallest free ID, and the one the new event must get, is 1.
  WriteEvents({MakeEvent("A", 0, 1, 0)});
  // A leftover reply log for ID 1 must be removed when the new event takes that ID, or the new
  // event would show an old reply.
  WriteTestFile(File("log/id000001.log"), "a reply of an event deleted earlier");
  TForm1 &form = Start();
  bool timerDuringDialog = true;
  QPoint where;
  WhenDialogOpens<TForm2>([&](TForm2 *editor) {
    // Sampled inside the dialog: the timer must be stopped there so no tick can start an event
    // while the user edits.
    timerDuringDialog = form.Timer1.isActive();
    where = editor->pos();
    editor->Edit1->setText(QStringLiteral("T1"));
    editor->Eb_Host->setText(QStringLiteral("host"));
    editor->Cmb_Server->setEditText(QStringLiteral("example.jp"));
    editor->Button1->click();
  });
  form.FindAction("A1")->trigger();
  EXPECT_FALSE(timerDuringDialog);
  EXPECT_TRUE(form.Timer1.isActive());
  // The editor opens offset by (10, 10) from the main window's position.
  EXPECT_EQ(where, form.pos() + QPoint(10, 10));

  ASSERT_EQ(form.ListView1->topLevelItemCount(), 2);
  EXPECT_EQ(Row(1, 0), "T1");
  EXPECT_EQ(form.RowIcon(1), IconDnsNeverRun);
  EXPECT_TRUE(form.RowChecked(1));
  EVENT_DATA saved;
  ASSERT_TRUE(SavedRecord(1, saved));
  // The record on disk must match the in-memory record byte for byte, so nothing is changed after
  // saving.
  EXPECT_EQ(std::memcmp(&saved, EventList[1], sizeof saved), 0);
  EXPECT_EQ(Value(saved.ID), 1);
  // A LastResult of -1 goes with the never-run icon checked above.
  EXPECT_EQ(Value(saved.LastResult), -1);
  EXPECT_EQ(FieldText(saved.Options), "m=\n1\nX\nY");
  // CalcNextTime applied to a copy of the saved record must give the NextTime already stored, so
  // Add fills NextTime with the same calculation.
  EVENT_DATA next = saved;
  CalcNextTime(next);
  EXPECT_EQ(Value(saved.NextTime), Value(next.NextTime));
  EXPECT_FALSE(FileExists(File("log/id000001.log")));
}

TEST_F(AddEditTest, EditTakesTheRowsBoxAndKeepsTheIcon) {
  WriteEvents({MakeEvent("A", 1, 1, 0), MakeEvent("B", 1, 1, 1)});
  TForm1 &form = Start();
  // The row's icon is set by hand, so the check after editing shows the editor keeps it instead of
  // recalculating it.
  form.SetRowIcon(1, IconSucceeded);
  // An unchecked row must reach the editor as an unticked box and be saved as Enabled 0.
  form.ListView1->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(1));
  bool boxTicked = true;
  WhenDialogOpens<TForm2>([&](TForm2 *editor) {
    boxTicked = editor->CheckBox1->isChecked();
    editor->Edit1->setText(QStringLiteral("B2"));
    editor->Edit2->setText(QStringLiteral("/bin/true"));
    editor->Button1->click();
  });
  // A double click on the row opens the editor too.
  form.show();
  // Mouse events only reach the viewport once the window is shown and exposed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QRect cell = form.ListView1->visualItemRect(form.ListView1->topLevelItem(1));
  // Press and release first make row 1 current; the double click then opens the editor on it.
  QTest::mousePress(form.ListView1->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseRelease(form.ListView1->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(form.ListView1->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_FALSE(boxTicked);
  EXPECT_EQ(Row(1, 0), "B2");
  EXPECT_EQ(form.RowIcon(1), IconSucceeded);
  EXPECT_FALSE(form.RowChecked(1));
  EVENT_DATA saved;
  ASSERT_TRUE(SavedRecord(1, saved));
  EXPECT_EQ(FieldText(saved.Title), "B2");
  EXPECT_EQ(FieldText(saved.CommandLine), "/bin/true");
  EXPECT_EQ(saved.Enabled, 0);
  EXPECT_TRUE(form.Timer1.isActive());
}

TEST_F(AddEditTest, GuardsKeepTheEditorClosed) {
  WriteEvents({MakeEvent("A", 1, 1, 0)});
  TForm1 &form = Start();
  const std::string file = ReadTestFile(File("velk.dat"));
  bool opened = false;
  // The watcher is kept so it can be deleted at the end; it never fires, because no editor may
  // open.
  QTimer *watch = WhenDialogOpens<TForm2>([&](TForm2 *editor) {
    opened = true;
    editor->Button2->click();
  });
  // While Busy is nonzero, both Add and Edit must be refused.
  form.Busy() = 1;
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(0));
  form.A1Click();
  form.Edit1Click();
  form.Busy() = 0;
  form.ListView1->clearSelection();
  // With Busy back at 0 but no current row, Edit has nothing to open.
  form.ListView1->setCurrentItem(nullptr);
  form.Edit1Click();
  // Gives a queued dialog a chance to open before the test concludes none did.
  QTest::qWait(50);
  EXPECT_FALSE(opened);
  delete watch;
  EXPECT_EQ(EventList.size(), 1u);
  EXPECT_EQ(ReadTestFile(File("velk.dat")), file);
}

TEST_F(AddEditTest, AddIsRefusedWhenEveryIdIsTaken) {
  std::vector<EVENT_DATA> events;
  // IDs 0 to 255 are all taken, so Add has no free ID to give.
  for (int id = 0; id < 256; ++id) events.push_back(MakeEvent("E", 1, 1, static_cast<uint16_t>(id)));
  WriteEvents(events);
  TForm1 &form = Start();
  // Collects the boxes shown while it exists; this test expects exactly one warning and no editor.
  TBoxRecorder boxes;
  form.A1Click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, FromSjis("警告"));
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 256);
}

TEST_F(AddEditTest, OptionsAreStoredAndSavedEvenDuringARun) {
  TForm1 &form = Start();
  // Busy is set so the test shows the options dialog opens during a run.
  form.Busy() = 1;  // the options command is available at all times
  bool timerDuringDialog = true;
  WhenDialogOpens<TForm3>([&](TForm3 *dialog) {
    timerDuringDialog = form.Timer1.isActive();
    dialog->CheckBox1->setChecked(true);
    dialog->Eb_DNSInterval->setText(QStringLiteral("90"));
    dialog->Button1->click();
  });
  form.FindAction("S1")->trigger();
  form.Busy() = 0;
  EXPECT_FALSE(timerDuringDialog);
  EXPECT_TRUE(form.Timer1.isActive());
  EXPECT_TRUE(StartMinimized);
  // The interval of 90 minutes is kept as a fraction of a day: 90 / 1440 = 0.0625.
  EXPECT_EQ(ProtectInterval, 90 / 1440.0);
  // The next start reads them back from velk.ini.
  StartMinimized = false;
  ProtectInterval = 0;
  Start();
  EXPECT_TRUE(StartMinimized);
  EXPECT_EQ(Settings.EventInterval, 90);
  EXPECT_EQ(ProtectInterval, 90 / 1440.0);
}

// Minimising a dialog (window managers offer it on dialogs too) is no cancel: restored, its
// edits are still there and OK stores them.
TEST_F(AddEditTest, AMinimisedDialogGoesOnWhenRestored) {
  // command names the action to trigger, isDialog recognises the dialog among modal widgets, edit
  // makes the change and ok accepts it.
  struct Case {
    const char *command;
    std::function<bool(QWidget *)> isDialog;
    std::function<void(QWidget *)> edit, ok;
  } cases[] = {
      {"Edit1", [](QWidget *w) { return dynamic_cast<TForm2 *>(w) != nullptr; },
       [](QWidget *w) {
         static_cast<TForm2 *>(w)->Edit1->setText(QStringLiteral("renamed"));
         static_cast<TForm2 *>(w)->Edit2->setText(QStringLiteral("/bin/true"));
       },
       [](QWidget *w) { static_cast<TForm2 *>(w)->Button1->click(); }},
      {"S1", [](QWidget *w) { return dynamic_cast<TForm3 *>(w) != nullptr; },
       [](QWidget *w) { static_cast<TForm3 *>(w)->CheckBox1->setChecked(true); },
       [](QWidget *w) { static_cast<TForm3 *>(w)->Button1->click(); }},
  };
  WriteEvents({MakeEvent("A", 1, 1, 0)});
  TForm1 &form = Start();
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(0));
  TBoxRecorder boxes;
  for (const Case &c : cases) {
    bool restored = false;
    QTimer *restore = nullptr;
    WhenModal(c.isDialog, [&](QWidget *dialog) {
      c.edit(dialog);
      // Minimising first and then registering a second watcher means the second one fires from the
      // dialog's own loop, after the minimise has been processed.
      dialog->showMinimized();
      // From the dialog's loop again, once the minimising has gone through it.
      restore = WhenModal(c.isDialog, [&](QWidget *again) {
        EXPECT_TRUE(again->isMinimized()) << c.command;
        again->showNormal();
        restored = true;
        c.ok(again);
      });
    });
    form.FindAction(c.command)->trigger();
    EXPECT_TRUE(restored) << c.command;
    // A restore watcher that never fired is deleted so it cannot act in the next case.
    if (!restored) delete restore;
    // Each command must leave no modal widget behind.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.command;
  }
  EXPECT_TRUE(boxes.boxes.empty());
  // Reloading from velk.dat shows the edit reached the file, not just memory.
  FreeEvents();
  LoadEvents(File("velk.dat"));
  ASSERT_EQ(EventList.size(), 1u);
  EXPECT_EQ(FieldText(EventList[0]->Title), "renamed");
  EXPECT_EQ(FieldText(EventList[0]->CommandLine), "/bin/true");
  std::string minimize;
  // Reads the Minimize key of the Option section, with "0" as default, to show the options dialog
  // saved the ticked box.
  ReadIniString("Option", "Minimize", "0", File("velk.ini"), 129, minimize);
  EXPECT_EQ(minimize, "1");
}

// A slot of an open dialog that throws: the error box shows the text, the dialog stays open
// and keeps working, and the command ends as a cancel.
TEST_F(AddEditTest, AnExceptionInADialogsSlotIsShownAndTheDialogStaysOpen) {
  // act makes the dialog beep; the beep hook is made to throw, so the exception comes out of one
  // of the dialog's slots.
  struct Case {
    const char *command;
    std::function<bool(QWidget *)> isDialog;
    std::function<void(QWidget *)> act;  // what makes the dialog beep
    std::function<QPushButton *(QWidget *)> cancel;
  } cases[] = {
      {"A1", [](QWidget *w) { return dynamic_cast<TForm2 *>(w) != nullptr; },
       [](QWidget *w) { static_cast<TForm2 *>(w)->Button1->click(); },  // no description: refused
       [](QWidget *w) { return static_cast<TForm2 *>(w)->Button2; }},
      {"S1", [](QWidget *w) { return dynamic_cast<TForm3 *>(w) != nullptr; },
       [](QWidget *w) {
         auto *d = static_cast<TForm3 *>(w);
         d->Rb_Local->click();
         d->Button3->click();  // the IP test beeps when done
         EXPECT_TRUE(d->Button3->isEnabled());
       },
       [](QWidget *w) { return static_cast<TForm3 *>(w)->Button2; }},
  };
  WriteEvents({MakeEvent("A", 1, 1, 0)});
  TForm1 &form = Start();
  const std::string events = ReadTestFile(File("velk.dat")), ini = ReadTestFile(File("velk.ini"));
  for (const Case &c : cases) {
    TBoxRecorder boxes;
    bool stayedOpen = false;
    WhenModal(c.isDialog, [&](QWidget *dialog) {
      // The throwing hook is active only during act; the counting hook is put back before cancel
      // so the cancel path beeps normally.
      SetBeepForTesting(
          [] { throw std::runtime_error(QString::fromUtf16(u"beep failed: /home/太郎").toStdString()); });
      c.act(dialog);
      SetBeepForTesting([this] { ++beeps_; });
      // The dialog must still be open after the exception, since its loop was not left.
      stayedOpen = dialog->isVisible();
      c.cancel(dialog)->click();
    });
    form.FindAction(c.command)->trigger();
    EXPECT_TRUE(stayedOpen) << c.command;
    // Exactly one box: the error box with the exception's text, unchanged including the non-ASCII
    // path.
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.command;
    EXPECT_EQ(boxes.boxes[0].title, FromSjis("ｴﾗｰ")) << c.command;
    EXPECT_EQ(boxes.boxes[0].text, QString::fromUtf16(u"beep failed: /home/太郎")) << c.command;
    EXPECT_TRUE(form.Timer1.isActive()) << c.command;
  }
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 1);
  // Cancelling after the error must leave both files byte-identical to before.
  EXPECT_EQ(ReadTestFile(File("velk.dat")), events);
  EXPECT_EQ(ReadTestFile(File("velk.ini")), ini);
}

// An exception that leaves a dialog's loop all the same closes the dialog cleanly: the error
// box shows it, the command ends as a cancel and the program goes on.
TEST_F(AddEditTest, AnExceptionLeavingADialogsLoopClosesItAsACancel) {
  WriteEvents({MakeEvent("A", 1, 1, 0)});
  TForm1 &form = Start();
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(0));
  const std::string events = ReadTestFile(File("velk.dat"));
  // Every command that opens a dialog is tried, including the about box.
  for (const char *command : {"A1", "Edit1", "S1", "Property1", "V1", "About1"}) {
    TBoxRecorder boxes;
    // Matches any dialog except a message box, so the error box shown afterwards is not caught and
    // thrown from too.
    WhenModal(
        [](QWidget *w) { return qobject_cast<QDialog *>(w) && !qobject_cast<QMessageBox *>(w); },
        [](QWidget *) { throw std::runtime_error(QString::fromUtf16(u"lost in /home/太郎").toStdString()); });
    form.FindAction(command)->trigger();
    // No modal widget may remain after the exception.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << command;
    ASSERT_EQ(boxes.boxes.size(), 1u) << command;
    EXPECT_EQ(boxes.boxes[0].title, FromSjis("ｴﾗｰ")) << command;
    // The dead dialog is gone before the box opens, not left modal behind it.
    EXPECT_TRUE(boxes.boxes[0].dialogsBehind.empty()) << command;
    // Exception texts are system texts (UTF-8): a path with 太郎 shows as it is.
    EXPECT_EQ(boxes.boxes[0].text, QString::fromUtf16(u"lost in /home/太郎")) << command;
    EXPECT_TRUE(form.Timer1.isActive()) << command;
  }
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 1);
  EXPECT_EQ(ReadTestFile(File("velk.dat")), events);
  // The dialogs still work afterwards.
  WhenDialogOpens<TForm2>([](TForm2 *editor) { editor->Button2->click(); });
  form.FindAction("A1")->trigger();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
