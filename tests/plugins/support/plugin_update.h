// Real plug-ins run by the engine: the built plug-in/<name>.pll copied into a temporary program
// folder with its settings file, and a service definition whose Method names it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/plugin.h"
#include "engine/records.h"
#include "engine/srvdat.h"
#include "tests/engine/support/program_dir.h"

class PluginHostTest : public testing::Test {
 protected:
  PluginHostTest();
  ~PluginHostTest() override;

  // Copies the built plug-in Name into the program folder; Ini, when given, becomes
  // plug-in/<Name>.ini.
  void Install(const std::string &Name, const std::string &Ini = "");
  std::string PluginPath(const std::string &Name) const;
  // Writes plug-in/svc.plg with Method and Script (and more sections), loads and expands it.
  void Define(const std::string &Method, const std::string &Script, const std::string &More = "");
  // Runs the update as the scheduler does; keeps the reply and the result text.
  int Update();

  TestProgramDir dir_;
  EVENT_DATA event_;
  PLAGIN_DATA def_;
  std::string plg_, reply_, text_;
};

// A request record as the engine fills it for URL (no proxy).
HTTP_REQUEST RequestFor(const std::string &Url);
