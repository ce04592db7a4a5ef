// Runs an update plug-in the way the program does: a temporary program folder with the built
// plug-in/<name>.pll copied into it, a service definition whose Method names the plug-in,
// macro expansion of its update URL, then ExecuteUpdate into the shared reply buffer.
#pragma once

#include <string>

#include "engine/records.h"
#include "engine/srvdat.h"
#include "tests/engine/support/program_dir.h"

class PluginHost {
 public:
  explicit PluginHost(const std::string &PluginName);
  ~PluginHost();
  PluginHost(const PluginHost &) = delete;
  PluginHost &operator=(const PluginHost &) = delete;

  // Writes plug-in/<name>.ini (Shift-JIS text as given).
  void WriteSettings(const std::string &Text);
  // Moves plug-in/<name>.pll into Folder and leaves a link to it in its place.
  void LinkLibraryFrom(const std::string &Folder);
  // Writes plug-in/svc.plg with [Updater] Method=<name>, Script=Url, Encode=Encode and the
  // given further sections, loads it and expands its update URL for the event.
  void Define(const std::string &Url, const std::string &Sections = "", const std::string &Encode = "");
  // Runs the update; returns the result code and keeps the reply and the result text.
  int Update();

  EVENT_DATA event;
  std::string reply;  // the reply buffer's text after the update
  std::string text;   // the result text of the code

 private:
  TestProgramDir dir_;  // AppDir and the settings, restored at the end
  std::string name_;
  std::string plg_;
  PLAGIN_DATA def_;
  bool defined_ = false;
};
