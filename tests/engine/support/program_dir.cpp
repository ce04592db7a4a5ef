/*
 * Gives each test its own program folder: AppDir points at a temporary folder, and AppDir,
 * Settings and the IP-check URL are put back when the object dies. Built test plug-ins can be
 * copied into the folder's plug-in folder.
 */
#include "tests/engine/support/program_dir.h"

#include <cstdlib>
#include <filesystem>

TestProgramDir::TestProgramDir()
    : savedAppDir_(AppDir), savedSettings_(Settings), savedUrl_(Scheduler.CurrentIPCheckURL) {
  SetAppDir(dir_.path());
  std::filesystem::create_directory(dir_.file("plug-in"));
}

TestProgramDir::~TestProgramDir() {
  Settings = savedSettings_;
  Scheduler.CurrentIPCheckURL = savedUrl_;
  // An empty saved AppDir is cleared, not passed to SetAppDir.
  if (savedAppDir_.empty())
    AppDir.clear();
  else
    SetAppDir(savedAppDir_);
}

std::string TestPluginFile(const std::string &Variant) {
  const char *dir = std::getenv("VELK_TEST_PLUGINS_DIR");
  // An unset or empty variable falls back to the compiled-in folder.
  if (!dir || !*dir) dir = VELK_TEST_PLUGINS_DIR;
  return std::string(dir) + "/" + Variant + ".pll";
}

void TestProgramDir::InstallPlugin(const std::string &Variant, const std::string &Name) {
  std::filesystem::copy_file(TestPluginFile(Variant), dir_.file("plug-in/" + Name + ".pll"),
                             std::filesystem::copy_options::overwrite_existing);
}
