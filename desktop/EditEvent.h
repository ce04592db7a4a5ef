// The event editor: the modal dialog in which an event is created or changed. The caller
// prepares it with SetDefaults or LoadEvent, runs exec() and, when that returns 1, calls
// StoreEvent on the target record. Any other result (2: cancel, closed, or refused for size)
// leaves the record alone.
#pragma once

#include <QDialog>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/events_options.h"
#include "engine/records.h"
#include "engine/srvdat.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;

class TForm2 : public QDialog {
 public:
  explicit TForm2(QWidget *owner = nullptr);
  ~TForm2() override;

  void SetDefaults();
  void LoadEvent(const EVENT_DATA &Event);
  void StoreEvent(EVENT_DATA &Event);

  // The controls, named as the main window and the tests address them.
  QLineEdit *Edit1;
  QRadioButton *DNSMode, *APLMode;
  QCheckBox *CheckBox1;
  QComboBox *ComboBox1;
  QLabel *Label6, *Label7;
  QDateEdit *DatePicker;
  QComboBox *ComboBox3, *ComboBox4;
  QTimeEdit *TimePicker;
  QComboBox *ComboBox5;
  QStackedWidget *KindPages;  // shows PageControl1 or PageControl2
  QTabWidget *PageControl1;
  QWidget *TabSheet1, *TabSheet2, *TabSheet4;
  QComboBox *Cmb_Service;
  QLineEdit *Eb_Host;
  QComboBox *Cmb_Server;
  QLineEdit *Eb_User, *Eb_Pass, *Eb_IP;
  QPushButton *Bt_Help;
  QLabel *Lb_ServiceName, *Lb_ServiceURL;
  QTreeWidget *OptionList;
  QComboBox *Cb_Option;
  QRadioButton *Rb_Dialup0, *Rb_Dialup1, *Rb_Dialup2;
  QLabel *Label2, *Label11, *Label14;
  QComboBox *DialupList;
  QLineEdit *Eb_DialUser, *Eb_DialPass;
  QTabWidget *PageControl2;
  QRadioButton *Rb_Command, *Rb_Shutdown, *Rb_Hungup;
  QLineEdit *Edit2;
  QPushButton *Button3;
  QComboBox *ComboBox2, *ShutdownMode;
  QPushButton *Button1, *Button2;

  // Handlers, public so that tests can drive what a user's action starts.
  void ComboBox1Change();
  void DNSModeClick();
  void Rb_Dialup0Click();
  void Cmb_ServiceChange();
  void Cmb_ServiceExit();
  void Bt_HelpClick();
  void Lb_ServiceURLDblClick();
  void OptionListDblClick();
  void Cb_OptionExit();
  void Button3Click();
  void Button1Click();

  // The options text built by the last accepted save (what StoreEvent stores).
  const std::string &OptionText() const { return OptionText_; }

  void done(int result) override;
  void reject() override { done(2); }

 protected:
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void FormShow();
  void PageControl1Change();
  void ShowOptionRows();
  void Refuse(std::string_view text);

  PLAGIN_DATA ServiceData_;
  std::string OptionText_;
  std::vector<TOptionRow> Rows_;
  int EditedRow_ = -1;  // the row whose value Cb_Option edits
  double LoadedTime_ = -1;
};
