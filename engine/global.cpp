/*
 * Defines the shared settings, paths and scheduler state; SetAppDir derives the velk.ini and
 * velk.dat paths from one folder.
 */
#include "engine/global.h"

TSettings Settings;
bool StartMinimized = false;
std::string AppDir;
std::string IniPath;
std::string EventsPath;
double ProtectInterval = 1.0 / 24.0;
SchedulerState Scheduler;

void SetAppDir(const std::string &dir) {
  AppDir = dir;
  if (AppDir.empty() || AppDir.back() != '/') AppDir += '/';
  IniPath = AppDir + "velk.ini";
  EventsPath = AppDir + "velk.dat";
}
