/*
 * A fixture holding one account event (alice, s3cret, www, example.jp) and a service definition.
 * Install copies a built plug-in in, overwriting any earlier copy. Define writes, loads and
 * expands plug-in/svc.plg, and Update runs it through RunUpdate. RequestFor fills a request record
 * from a URL alone.
 */
#include "tests/plugins/support/plugin_update.h"

#include <cstring>
#include <filesystem>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/macro.h"
#include "engine/reply.h"
#include "engine/sockcmd.h"
#include "engine/wincmd.h"
#include "tests/common/test_util.h"
#include "tests/engine/support/run_update.h"

PluginHostTest::PluginHostTest() : event_(AccountEvent(3, "alice", "s3cret", "www", "example.jp")) {
  Settings.CheckIPAddress = "198.51.100.7";
  Settings.NetworkTimeout = 10;
  Settings.RcvBufferSize = 5120;
  Settings.Proxy = false;
  InitServiceData(def_);
}

PluginHostTest::~PluginHostTest() { FreeServiceData(def_); }

std::string PluginHostTest::PluginPath(const std::string &Name) const {
  return dir_.Path() + "/plug-in/" + Name + ".pll";
}

void PluginHostTest::Install(const std::string &Name, const std::string &Ini) {
  std::filesystem::copy_file(ProgramDirForTests() + "/plug-in/" + Name + ".pll", PluginPath(Name),
                             std::filesystem::copy_options::overwrite_existing);
  // An empty Ini writes no settings file.
  if (!Ini.empty()) WriteTestFile(dir_.Path() + "/plug-in/" + Name + ".ini", Ini);
}

void PluginHostTest::Define(const std::string &Method, const std::string &Script, const std::string &More) {
  plg_ = dir_.Path() + "/plug-in/svc.plg";
  WriteTestFile(plg_, "[Velk]\r\nVersion=3.0\r\n[Updater]\r\nMethod=" + Method + "\r\nScript=" + Script +
                          "\r\n" + More);
  FreeServiceData(def_);
  InitServiceData(def_);
  // A failed load returns from Define only, not from the calling test, and leaves def_ unexpanded.
  ASSERT_TRUE(LoadServiceData(plg_, def_));
  ExpandForUpdate(def_, event_);
}

int PluginHostTest::Update() { return RunUpdate(event_, def_, plg_, reply_, text_); }

HTTP_REQUEST RequestFor(const std::string &Url) {
  HTTP_REQUEST r;
  InitHttpRequest(r);
  std::string marker;
  // The marker ParseUrl fills is discarded.
  ParseUrl(r, Url.c_str(), marker);
  return r;
}
