/*
 * Hosts one built plug-in in a temporary program folder. The constructor copies plug-in/<name>.pll
 * there and sets the global Settings. Define writes and loads a service definition and expands its
 * Script against event, and Update hands both to RunUpdate. Define must come before Update.
 */
#include "tests/plugins/support/plugin_host.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "engine/global.h"
#include "engine/macro.h"
#include "engine/plugin.h"
#include "engine/reply.h"
#include "engine/wincmd.h"
#include "tests/common/test_util.h"
#include "tests/engine/support/run_update.h"

PluginHost::PluginHost(const std::string &PluginName) : name_(PluginName) {
  // The event is zeroed whole before Version and ID are set, so every other field starts at zero.
  std::memset(&event, 0, sizeof event);
  event.Version = 7;
  event.ID = 7;
  InitServiceData(def_);
  const std::string built = ProgramDirForTests() + "/plug-in/" + name_ + ".pll";
  // Throws when the plug-in has not been built.
  if (!std::filesystem::exists(built)) throw std::runtime_error(built + " has not been built");
  std::filesystem::copy_file(built, dir_.Path() + "/plug-in/" + name_ + ".pll");
  Settings.NetworkTimeout = 10;
  Settings.RcvBufferSize = 15360;
  Settings.Proxy = false;
  Settings.CheckIPAddress = "198.51.100.7";
}

PluginHost::~PluginHost() { FreeServiceData(def_); }

void PluginHost::WriteSettings(const std::string &Text) {
  WriteTestFile(dir_.Path() + "/plug-in/" + name_ + ".ini", Text);
}

void PluginHost::LinkLibraryFrom(const std::string &Folder) {
  const std::string library = dir_.Path() + "/plug-in/" + name_ + ".pll";
  const std::string target = Folder + "/" + name_ + ".pll";
  // After the move, the plug-in path is a symbolic link to the file in Folder.
  std::filesystem::rename(library, target);
  std::filesystem::create_symlink(target, library);
}

void PluginHost::Define(const std::string &Url, const std::string &Sections, const std::string &Encode) {
  plg_ = dir_.Path() + "/plug-in/svc.plg";
  WriteTestFile(plg_, "[Velk]\r\nVersion=3.0\r\n[Updater]\r\nMethod=" + name_ + "\r\nEncode=" + Encode +
                          "\r\nScript=" + Url + "\r\n" + Sections);
  // Freed and reinitialised so a second Define starts from an empty definition.
  FreeServiceData(def_);
  InitServiceData(def_);
  if (!LoadServiceData(plg_, def_)) throw std::runtime_error("definition not loadable");
  std::string expanded;
  ExpandMacro(def_.Script, &event, expanded);
  def_.Script = expanded;
  defined_ = true;
}

int PluginHost::Update() {
  // Throws std::logic_error unless Define has completed.
  if (!defined_) throw std::logic_error("Define first");
  return RunUpdate(event, def_, plg_, reply, text);
}
