// A temporary program folder for the update tests: AppDir points at it, the settings are
// restored afterwards, and test plug-ins can be copied into its plug-in/ folder.
#pragma once

#include <string>

#include "engine/global.h"
#include "tests/common/test_util.h"

// The built test plug-in Variant (testpll, testpll_v0, ...).
std::string TestPluginFile(const std::string &Variant);

class TestProgramDir {
 public:
  TestProgramDir();
  ~TestProgramDir();
  const std::string &Path() const { return dir_.path(); }
  // Copies the test plug-in Variant (testpll, testpll_v0, ...) to plug-in/<Name>.pll.
  void InstallPlugin(const std::string &Variant, const std::string &Name);

 private:
  TempDir dir_;
  std::string savedAppDir_;
  TSettings savedSettings_;
  std::string savedUrl_;
};
