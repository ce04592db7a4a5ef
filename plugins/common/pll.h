// The interface between the program and an update plug-in (plug-in/<name>.pll).
// The program loads the library for one update, binds these exports by name, checks the
// interface version, passes its network time-out and calls PLL_UpdateExecute once.
// A plug-in carries its own copy of the engine, whose globals (AppDir, Settings) keep their
// defaults there: it finds its files beside the name it was loaded by (pllsettings.h), never
// through them.
#pragma once

#include <cstdint>

#include "engine/records.h"

#define PLL_EXPORT extern "C" __attribute__((visibility("default")))

// Interface version; the program refuses a plug-in below 1.
PLL_EXPORT uint16_t PLL_Version();
// Version of the plug-in module itself; the program does not call it.
PLL_EXPORT uint16_t PLL_ModuleVersion();
// Code 0: Value is the socket time-out in seconds. Other codes are ignored.
PLL_EXPORT void PLL_Setup(uint16_t Code, uint16_t Value);
// One complete update. All pointers belong to the caller and live for this call only; Request is
// a scratch record the plug-in may change, Event is read only. Reply receives NUL-terminated text
// of at most ReplySize - 1 bytes. 0: Reply holds the text to classify; else a failure (10060 for
// a time-out, another WinSock error number, -1, 80 or the plug-in's own code).
PLL_EXPORT int32_t PLL_UpdateExecute(HTTP_REQUEST *Request, const EVENT_DATA *Event, char *Reply,
                                     int32_t ReplySize);

// Runs once per wait slice while a plug-in waits for the network; true when it handled
// something (the windowed program processes its window's messages in it).
using PllPumpHook = bool (*)();
// Optional: the program hands over its calling thread's pump hook (null: none) before each
// PLL_UpdateExecute. A library without this export never pumps.
PLL_EXPORT void PLL_SetPumpHook(PllPumpHook Hook);
// Optional: before PLL_Setup the program tells the library the name it loaded it by
// (<program folder>/plug-in/<name>.pll, a link or not), which the library cannot learn itself:
// it is loaded through a descriptor, whose name leads to the file, not to the name.
PLL_EXPORT void PLL_SetModuleName(const char *FileName);

// The interface version and module version of every plug-in.
constexpr uint16_t PllInterfaceVersion = 1;
constexpr uint16_t PllModuleVersion = 1;

// Result of a plug-in whose parameters are incomplete or whose page lacks the next value.
constexpr int32_t PllIncomplete = 80;

// Texts a plug-in leaves in Reply in place of a server answer; the engine classifies them
// like one.
constexpr char PllPageError[] = "Page Error";
constexpr char PllHostNameNotFound[] = "HostName NotFound";
constexpr char PllDomainNameError[] = "DomainName Error";
constexpr char PllOffline[] = "offline";
constexpr char PllOpenSslRequired[] = "OpenSSL library is required.";
constexpr char PllNullAddress[] = "0.0.0.0";

using PLL_VersionProc = uint16_t (*)();
using PLL_SetupProc = void (*)(uint16_t Code, uint16_t Value);
using PLL_UpdateExecuteProc = int32_t (*)(HTTP_REQUEST *Request, const EVENT_DATA *Event, char *Reply,
                                          int32_t ReplySize);
using PLL_SetPumpHookProc = void (*)(PllPumpHook Hook);
using PLL_SetModuleNameProc = void (*)(const char *FileName);

// The exports above as most plug-ins make them (plugins/common/pllexports.cpp): a plug-in
// that defines no PLL_UpdateExecute of its own gets them and supplies these two instead.
// Whether PLL_Setup code 0 sets PluginTimeout (otherwise the time-out stays 120 s).
extern const bool PllHonoursSetup;
// The update itself, called with valid pointers and ReplySize of at least 2.
int32_t PllUpdate(HTTP_REQUEST &Request, const EVENT_DATA *Event, char *Reply, int32_t ReplySize);
