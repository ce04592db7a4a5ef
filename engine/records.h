// Fixed-layout records shared by the engine, velk.dat and the update plug-ins.
// Their layout is an on-disk and cross-library format: never reorder a field.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct EVENT_DATA {
  uint8_t Version;  // record format version, 7 for every record written
  int32_t ShowCmd;  // window state chosen for a run-program event
  uint16_t ID;      // 0..255, names id%.6d.prm and log/id%.6d.log
  uint8_t Enabled;
  char Title[257];
  char CommandLine[257];  // kind 1: command; kind 0 with dial-up: phone-book entry
  char Options[257];      // option values, LF-separated
  char Service[129];      // base name of plug-in/<Service>.plg
  char User[129];
  char Password[129];
  char Host[129];
  char Domain[129];
  char FixedIP[81];
  char LastIP[81];
  int32_t LastResult;  // -1: never run
  double LastTime;     // 0: never
  uint8_t RunNowFlag;
  double NextTime;    // 0: none
  uint8_t EventType;  // 0 DNS update, 1 run program, 2 shut down, 3 hang up
  int32_t Frequency;  // 0 once .. 6 at start-up
  double Date;
  double Time;
  uint8_t Weekday;        // 0 Sunday .. 6 Saturday
  uint8_t MonthDayIndex;  // into MonthDays
  uint8_t Reserved1;
  uint8_t IntervalIndex;  // into IntervalMinutes
  uint8_t ShutdownMode;
  uint8_t DialMode;  // 0 none, 1 only while connected, 2 dial first
  uint8_t Reserved2[257];
  char DialUser[81];
  char DialPassword[81];
  uint8_t RetryCount;
  uint8_t Reserved3[92];
};
#pragma pack(pop)

static_assert(sizeof(EVENT_DATA) == 2146);
static_assert(offsetof(EVENT_DATA, Version) == 0);
static_assert(offsetof(EVENT_DATA, ShowCmd) == 1);
static_assert(offsetof(EVENT_DATA, ID) == 5);
static_assert(offsetof(EVENT_DATA, Enabled) == 7);
static_assert(offsetof(EVENT_DATA, Title) == 8);
static_assert(offsetof(EVENT_DATA, CommandLine) == 265);
static_assert(offsetof(EVENT_DATA, Options) == 522);
static_assert(offsetof(EVENT_DATA, Service) == 779);
static_assert(offsetof(EVENT_DATA, User) == 908);
static_assert(offsetof(EVENT_DATA, Password) == 1037);
static_assert(offsetof(EVENT_DATA, Host) == 1166);
static_assert(offsetof(EVENT_DATA, Domain) == 1295);
static_assert(offsetof(EVENT_DATA, FixedIP) == 1424);
static_assert(offsetof(EVENT_DATA, LastIP) == 1505);
static_assert(offsetof(EVENT_DATA, LastResult) == 1586);
static_assert(offsetof(EVENT_DATA, LastTime) == 1590);
static_assert(offsetof(EVENT_DATA, RunNowFlag) == 1598);
static_assert(offsetof(EVENT_DATA, NextTime) == 1599);
static_assert(offsetof(EVENT_DATA, EventType) == 1607);
static_assert(offsetof(EVENT_DATA, Frequency) == 1608);
static_assert(offsetof(EVENT_DATA, Date) == 1612);
static_assert(offsetof(EVENT_DATA, Time) == 1620);
static_assert(offsetof(EVENT_DATA, Weekday) == 1628);
static_assert(offsetof(EVENT_DATA, MonthDayIndex) == 1629);
static_assert(offsetof(EVENT_DATA, Reserved1) == 1630);
static_assert(offsetof(EVENT_DATA, IntervalIndex) == 1631);
static_assert(offsetof(EVENT_DATA, ShutdownMode) == 1632);
static_assert(offsetof(EVENT_DATA, DialMode) == 1633);
static_assert(offsetof(EVENT_DATA, Reserved2) == 1634);
static_assert(offsetof(EVENT_DATA, DialUser) == 1891);
static_assert(offsetof(EVENT_DATA, DialPassword) == 1972);
static_assert(offsetof(EVENT_DATA, RetryCount) == 2053);
static_assert(offsetof(EVENT_DATA, Reserved3) == 2054);

// One HTTP request; natural alignment (three zero bytes follow ProxyHost).
struct HTTP_REQUEST {
  char ProxyHost[257];
  int32_t ProxyPort;
  char Host[129];
  uint8_t UseProxy;
  char Path[257];  // from the first "/", ends with "?" when there is a query
  char Query[257];
  int32_t Port;
  uint8_t IsPost;
  char Scheme[11];  // "http:", "https:" or empty
  char Authorization[129];
  char UserAgent[61];
  char HostHeader[129];
  char Marker[21];  // the URL's text after "@@"
};

static_assert(sizeof(HTTP_REQUEST) == 1264);
static_assert(offsetof(HTTP_REQUEST, ProxyHost) == 0);
static_assert(offsetof(HTTP_REQUEST, ProxyPort) == 260);
static_assert(offsetof(HTTP_REQUEST, Host) == 264);
static_assert(offsetof(HTTP_REQUEST, UseProxy) == 393);
static_assert(offsetof(HTTP_REQUEST, Path) == 394);
static_assert(offsetof(HTTP_REQUEST, Query) == 651);
static_assert(offsetof(HTTP_REQUEST, Port) == 908);
static_assert(offsetof(HTTP_REQUEST, IsPost) == 912);
static_assert(offsetof(HTTP_REQUEST, Scheme) == 913);
static_assert(offsetof(HTTP_REQUEST, Authorization) == 924);
static_assert(offsetof(HTTP_REQUEST, UserAgent) == 1053);
static_assert(offsetof(HTTP_REQUEST, HostHeader) == 1114);
static_assert(offsetof(HTTP_REQUEST, Marker) == 1243);

// Endpoint of the notification mail.
struct MAIL_SERVER {
  char Server[81];
  int32_t Port;
  char MailAddress[81];  // sender and recipient
};
