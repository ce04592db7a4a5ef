// The IP-check and ping steps shared by both run modes: they only make events due; the
// scheduler runs them on its next ticks.
#include <strings.h>

#include <string>

#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/icmp.h"
#include "engine/iphlp.h"
#include "engine/log.h"
#include "engine/mail.h"
#include "engine/scheduler.h"
#include "engine/settings.h"
#include "platform/clock.h"

namespace {

// Appended to the mail text only when events may follow; each made-due event then adds one
// TriggerLine.
const char kTriggerHeading[] = "\r\n\r\n次のイベントを実行します";

// "h:nn": hours without, minutes with a leading zero.
std::string FormatHourMinute(TDateTime t) {
  int h, n, s, ms;
  DecodeTime(t, h, n, s, ms);
  char buf[16];
  snprintf(buf, sizeof buf, "%d:%02d", h, n);
  return buf;
}

std::string TriggerLine(const EVENT_DATA &event) {
  return "\r\n* \"" + std::string(FieldText(event.Title)) + "\" 予定時刻:" + FormatHourMinute(event.NextTime);
}

void SendMessageMail(TSchedulerPolicy &policy, const std::string &text) {
  if (!Settings.IPChangedMessage) return;
  policy.SetActivity("Messaging...");
  policy.MailResult(SendMail(policy.Rules.MessageSubject, text) > 0, false);
}

}  // namespace

void CheckIP(TSchedulerPolicy &policy) {
  // Re-armed before the check, whatever its result: a CheckInterval of 10 gives 600.
  Scheduler.IPCheckCountdown = Settings.CheckInterval * 60;
  policy.SetActivity("CheckIP... ");
  if (policy.AddressView().empty()) policy.SetAddressView("検出中...");
  // Lets the "検出中..." text be handled before the address lookup runs.
  policy.ProcessMessages();
  const std::string ip = GetGlobalIPAddress(Settings.CheckMode, Settings.CheckNotPrivate);
  if (ip.empty()) {
    policy.AppendActivity("Error!");
  } else {
    policy.AppendActivity(ip);
    // The comparison ignores case. An unchanged address only refreshes the view below.
    if (strcasecmp(ip.c_str(), Settings.CheckIPAddress.c_str()) != 0) {
      // An empty stored address means no earlier detection: the new one is stored without making
      // events due or sending mail.
      if (!Settings.CheckIPAddress.empty()) {
        std::string text =
            FormatShortStamp(Now()) + " IPアドレスが変わりました " + Settings.CheckIPAddress + " -> " + ip;
        LogEventLine("○ " + text);
        text += kTriggerHeading;
        for (size_t i = 0; i < EventList.size(); ++i) {
          EVENT_DATA &event = *EventList[i];
          const int index = static_cast<int>(i);
          // Only ticked events with Frequency 5 whose last address differs from the new one are
          // made due.
          if (!policy.IsTicked(index, event) || event.Frequency != 5 || FieldText(event.LastIP) == ip)
            continue;
          // Setting NextTime to now is what makes the event due; the scheduler runs it on a later
          // tick.
          event.NextTime = Now();
          policy.SetRowIcon(index, IconDue);
          if (policy.Rules.ProtectOnIPChange) ApplyProtect(event);
          if (policy.Rules.SaveOnIPChange) SaveEventOrBook(index, event);
          text += TriggerLine(event);
          policy.RefreshNextRun(index);
        }
        SendMessageMail(policy, text);
      }
      // Stored and saved even when no event was made due, so the next check compares against this
      // address.
      Settings.CheckIPAddress = ip;
      SaveCheckIPAddressOrBook();
    }
  }
  // On an error this shows the previously stored address.
  policy.SetAddressView(Settings.CheckIPAddress);
}

void PingStep(TSchedulerPolicy &policy) {
  Scheduler.PingCountdown = Settings.PingInterval * 60;
  // The low nibble of PingMode switches pinging on; the high nibble (0x10 or 0x20) chooses which
  // events a failure makes due.
  if ((Settings.PingMode & 0x0F) == 0 || Settings.PingHost.empty()) return;
  policy.SetActivity("Ping...");
  std::string pingText;
  const int r = Ping(Settings.PingHost, pingText);
  switch (r) {
    case 0:
      policy.AppendActivity("OK.");
      break;
    case 1: {
      policy.AppendActivity("NG.");
      std::string text = FormatShortStamp(Now()) + " " + pingText;
      LogEventLine("△ " + text);
      // Events and mail follow a failure only when the previous result was 0, so a run of failures
      // triggers once.
      if (Scheduler.LastPingResult != 0) break;
      const int select = Settings.PingMode & 0xF0;
      if (select != 0) {
        text += kTriggerHeading;
        for (size_t i = 0; i < EventList.size(); ++i) {
          EVENT_DATA &event = *EventList[i];
          const int index = static_cast<int>(i);
          if (!policy.IsTicked(index, event)) continue;
          // Saving happens for every ticked event, chosen or not.
          if (policy.Rules.SaveBeforePingTrigger) SaveEventOrBook(index, event);
          const bool chosen =
              (select == 0x10 && event.EventType == 0 && FieldText(event.FixedIP).empty()) || select == 0x20;
          if (!chosen) continue;
          event.NextTime = Now();
          policy.SetRowIcon(index, IconDue);
          ApplyProtect(event);
          text += TriggerLine(event);
          policy.RefreshNextRun(index);
        }
      }
      // Sent even when select is 0, with only the log line as text.
      SendMessageMail(policy, text);
      break;
    }
    case 3:
      policy.AppendActivity("NotSupport.");
      break;
    default:
      policy.AppendActivity("Error!!");
      break;
  }
  // Kept for every result, including errors, for the check at the NG case on the next call.
  Scheduler.LastPingResult = r;
}
