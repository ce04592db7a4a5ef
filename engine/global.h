// Process-wide settings (section "Option" of velk.ini) and the program's paths.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct TSettings {
  bool Log = false;
  bool Message = false;
  bool IPChangedMessage = false;
  std::string SendTo;
  std::string SMTPServer;
  int SMTPPort = 25;
  bool Proxy = false;
  std::string ProxyServer;
  int ProxyPort = 80;
  bool Beep = false;
  uint8_t PingMode = 0;  // bits 0..3: ping on; 0x10 lost ping -> DNS events; 0x20 -> all events
  std::string PingHost;
  int PingInterval = 10;  // minutes
  std::string CheckScript;
  bool CheckScriptNeedAuth = false;
  std::string CheckScriptAuth;  // "user:password", in the clear in memory only
  int CheckInterval = 10;       // minutes
  uint8_t CheckMode = 0;        // 0 automatic, 1 adapter, 2 IP-check page
  std::string CheckIPAddress;
  bool CheckNotPrivate = true;
  std::string CheckAdapterName;
  int EventInterval = 60;     // minutes
  int NetworkTimeout = 120;   // seconds
  int RcvBufferSize = 15360;  // bytes
};

extern TSettings Settings;
extern bool StartMinimized;  // key "Minimize"

// The program's folder with a trailing '/', and the two files in it.
extern std::string AppDir;
extern std::string IniPath;
extern std::string EventsPath;

// Sets AppDir (with a trailing '/'), IniPath and EventsPath from a folder.
void SetAppDir(const std::string &dir);

// Least time between two runs of one DNS update event, in days (EventInterval / 1440).
extern double ProtectInterval;

// Scheduler state shared by both run modes and read by the engine. Countdowns hold whole
// seconds and drop by 5 per tick. DialState is written by the dial-up notifier's thread.
struct SchedulerState {
  std::atomic<int32_t> DialState{0};  // 0 idle, 1 dialling, 2 failed/timed out/disconnected, 5 just connected
  // Whether the notifier has shown an error text for the dial-up the program started last.
  std::atomic<bool> DialErrorShown{false};
  int32_t DialCountdown = 0;
  int32_t PauseCountdown = 0;
  int32_t IPCheckCountdown = 0;
  int32_t PingCountdown = 0;
  int32_t LastPingResult = 1;
  std::string CurrentIPCheckURL;  // expanded IP-check URL of the last DNS event run
};
extern SchedulerState Scheduler;
