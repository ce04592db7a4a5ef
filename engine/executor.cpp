// The event executor shared by both run modes: one run of one event, its record, its report,
// its next run and the retry after a network failure.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/dial.h"
#include "engine/evdat.h"
#include "engine/filefault.h"
#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/iphlp.h"
#include "engine/log.h"
#include "engine/macro.h"
#include "engine/mail.h"
#include "engine/misc.h"
#include "engine/plugin.h"
#include "engine/reply.h"
#include "engine/scheduler.h"
#include "engine/srvdat.h"
#include "engine/wincmd.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

// Delays of the retries after network failures, by RetryCount before the increment (days).
constexpr double kRetryDelays[] = {5.0 / 1440, 10.0 / 1440, 30.0 / 1440, 1.0 / 24, 0.5, 1.0};
constexpr int kMaxRetryCount = 5;
constexpr int kDialCountdownSeconds = 180;
// The result of a run that an exception cut short ("unexpected error").
constexpr int kResultFault = 103;

const char kCrLf[] = "\r\n";

std::string ResultText(int code, const std::string &plgPath) {
  std::string text;
  GetResultMessage(code, plgPath, text);
  return text;
}

// The DNS update of one event. Returns the result code, or -1 when the handler ends without
// recording anything (a dial-up was started, or the reply buffer is busy).
int RunDnsUpdate(TSchedulerPolicy &policy, EVENT_DATA &event) {
  const std::string title(FieldText(event.Title));
  const std::string entry(FieldText(event.CommandLine));
  if (event.DialMode == 1 && !IsEntryConnected(entry)) {
    policy.SetCaption(title + "は実行されませんでした");
    policy.SetActivity("No Dialup.");
    return kResultSkipped;
  }
  if (event.DialMode == 2 && !IsEntryConnected(entry)) {
    if (Scheduler.DialState == 2) {
      // A time-out or a drop leaves no text of its own: never report an earlier run's.
      if (!Scheduler.DialErrorShown) policy.SetStatusText(ResultText(103, ""));
      return 103;
    }
    policy.SetActivity("Dialup...");
    // Waiting before the dial starts, so a notifier that answers at once is not overwritten.
    const int32_t before = Scheduler.DialState.exchange(1);
    Scheduler.DialErrorShown = false;
    Scheduler.DialCountdown = kDialCountdownSeconds;
    uint32_t error = DialEntry(entry, std::string(FieldText(event.DialUser)),
                               std::string(FieldText(event.DialPassword)), policy.Notifier());
    if (error == 0) return -1;
    int32_t dialling = 1;
    Scheduler.DialState.compare_exchange_strong(dialling, before);
    policy.SetStatusText(GetRasStatusText(0, error));
    return 103;
  }
  policy.SetActivity("Updating...");
  policy.ProcessMessages();

  int r;
  PLAGIN_DATA def;
  InitServiceData(def);
  // Empty for a name that would lead out of plug-in/: loads like a missing file.
  const std::string plgPath = ServiceDataPath(FieldText(event.Service));
  if (!LoadServiceData(plgPath, def)) {
    r = 82;
  } else {
    const unsigned noAddressBefore = NoAddressCount();
    if (!def.IPCheck.empty()) ExpandMacro(def.IPCheck, &event, Scheduler.CurrentIPCheckURL);
    std::string expanded;
    ExpandMacro(def.Script, &event, expanded);
    def.Script = expanded;
    for (std::string &line : def.Command) {
      ExpandMacro(line, &event, expanded);
      line = expanded;
    }
    char *buffer = LockRecvBuffer();
    if (!buffer) {
      FreeServiceData(def);
      return -1;
    }
    // The update goes out with 0.0.0.0 for an address no source gave: say so in the log.
    if (NoAddressCount() != noAddressBefore)
      LogEventLine("　 IPアドレスを検出できなかったため 0.0.0.0 で更新します");
    try {
      buffer[0] = 0;
      r = ExecuteUpdate(&event, def, buffer, RecvBufferSize());
      NonFatal([&] { WriteResponseLog(event, buffer); });
      if (r <= 9 && buffer[0] != 0) ChooseLastIP(policy.Rules.LastIPRule, event, buffer);
    } catch (...) {
      FreeServiceData(def);
      UnlockRecvBuffer();
      throw;
    }
    FreeServiceData(def);
    UnlockRecvBuffer();
  }
  policy.SetStatusText(ResultText(r, plgPath));
  return r;
}

}  // namespace

void ChooseLastIP(TLastIPRule rule, EVENT_DATA &event, char *reply) {
  char *items[10] = {};
  const std::string fixedIP(FieldText(event.FixedIP));
  const std::string checkIP = Settings.CheckIPAddress;
  std::string chosen;
  int count = FindIPAddresses(items, 9, reply);
  if (rule == TLastIPRule::FirstFound) {
    if (!fixedIP.empty())
      chosen = fixedIP;
    else if (count > 0)
      chosen = items[0];
    else
      chosen = checkIP;
    SetField(event.LastIP, chosen);
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (!fixedIP.empty()) {
      if (fixedIP == items[i]) {
        chosen = fixedIP;
        break;
      }
    } else {
      if (checkIP.empty()) break;
      if (checkIP == items[i]) {
        chosen = checkIP;
        break;
      }
    }
  }
  if (chosen.empty()) {
    for (int i = 0; i < count; ++i) {
      if (!IsInvalidIPAddress(items[i])) {
        chosen = items[i];
        break;
      }
    }
  }
  if (chosen.empty()) chosen = !fixedIP.empty() ? fixedIP : checkIP;
  SetField(event.LastIP, chosen);
}

void ApplyRetryRule(EVENT_DATA &event, int r) {
  if (r < 90 || r > 99) {
    event.RetryCount = 0;
    return;
  }
  const TDateTime now = Now();
  if (event.NextTime < now + 1.0 || event.RunNowFlag != 0) return;
  const int row = std::min<int>(event.RetryCount, kMaxRetryCount);
  const double retryAt = now + kRetryDelays[row];
  if (retryAt < event.NextTime) event.NextTime = retryAt;
  event.RetryCount = static_cast<uint8_t>(std::min(event.RetryCount + 1, kMaxRetryCount));
  LogEventLine("　 再試行の予約をしました > " + FormatShortStamp(event.NextTime));
}

void ReportEventFailure(TSchedulerPolicy &policy, EVENT_DATA &event) {
  policy.AppendActivity("Error!");
  const std::string caption =
      FormatShortStamp(Now()) + " に" + std::string(FieldText(event.Title)) + "の実行に失敗しました";
  policy.SetCaption(caption);
  const std::string text = caption + kCrLf + policy.StatusText() + kCrLf;
  policy.ReportFailure(text);
  if (Settings.Message) {
    policy.SetActivity("Messaging...");
    policy.MailResult(SendMail(policy.Rules.ErrorSubject, text) > 0, true);
  }
  LogEventLine("▲ " + caption);
}

namespace {

// The run of one event by its kind. Returns the result code, or -1 when the run ends without
// recording anything.
int RunEvent(TSchedulerPolicy &policy, EVENT_DATA &event) {
  policy.ShowRunning(std::string(FieldText(event.Title)) + " 実行中。。。");
  policy.ProcessMessages();

  int r;
  switch (event.EventType) {
    case 0:
      r = RunDnsUpdate(policy, event);
      break;
    case 1: {
      SetField(event.LastIP, "");
      policy.SetActivity("Command Executing...");
      std::string cmd;
      ExpandIPMacro(FieldText(event.CommandLine), &event, cmd);
      r = RunProgram(cmd.c_str(), nullptr, nullptr, 0);
      policy.SetStatusText(ResultText(r, ""));
      break;
    }
    case 2:
      // The record must show the run before the machine goes down.
      event.LastResult = 0;
      event.LastTime = Now();
      CalcNextTime(event);
      SaveEventsOrBook();
      SetField(event.LastIP, "");
      policy.SetActivity("Shutdown...");
      r = ShutdownWindows(event.ShutdownMode);
      policy.SetStatusText(ResultText(r, ""));
      break;
    case 3:
      SetField(event.LastIP, "");
      policy.SetActivity("Hungup...");
      HangUpAll();
      policy.SetStatusText("切断処理を実行しました");
      r = 0;
      break;
    default:
      r = 103;
      break;
  }
  return r;
}

// Records result r, reports it, computes the next run, books a retry and starts the pause.
void RecordRun(TSchedulerPolicy &policy, int index, EVENT_DATA &event, int r) {
  if (r < kResultSkipped) {
    if (Settings.Beep) policy.Beep();
    event.LastResult = r;
    event.LastTime = Now();
    if (r >= 10) {
      ReportEventFailure(policy, event);
    } else {
      std::string activity = "Successful. ";
      if (r <= 2) activity += FieldText(event.LastIP);
      policy.SetActivity(activity);
      const std::string caption =
          FormatShortStamp(Now()) + " に" + std::string(FieldText(event.Title)) + policy.Rules.SuccessEnding;
      policy.SetCaption(caption);
      LogEventLine("★ " + caption);
    }
    LogEventLine("　 " + policy.StatusText());
  }
  policy.ProcessMessages();
  CalcNextTime(event);
  ApplyRetryRule(event, r);
  policy.RefreshEventRow(index);
  Scheduler.PauseCountdown = 5;
  policy.SetTrayHint(policy.Caption());
}

// A run that an exception cut short is a failed run: otherwise the event would stay due and be
// chosen again on every tick, and nothing below it in the list would ever run.
void RecordFault(TSchedulerPolicy &policy, int index, EVENT_DATA &event, const char *fileFault) {
  // Record and next run first: a report that fails again must not leave the event due.
  event.LastResult = kResultFault;
  event.LastTime = Now();
  CalcNextTime(event);
  ApplyRetryRule(event, kResultFault);
  Scheduler.PauseCountdown = 5;
  try {
    if (fileFault) ReportFileFault(fileFault);
    policy.SetStatusText(ResultText(kResultFault, ""));
    RecordRun(policy, index, event, kResultFault);
  } catch (...) {
    // The record above stands; the report is what failed.
  }
}

}  // namespace

void ExecuteEvent(TSchedulerPolicy &policy, int index, EVENT_DATA &event) {
  try {
    const int r = RunEvent(policy, event);
    if (r < 0) return;
    RecordRun(policy, index, event, r);
  } catch (const EFileError &e) {
    RecordFault(policy, index, event, e.what());
  } catch (...) {
    RecordFault(policy, index, event, nullptr);
  }
}
