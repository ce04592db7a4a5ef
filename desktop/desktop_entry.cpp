// The module's only exported symbol, called by velk when it starts without parameters.
#include "desktop/program.h"

extern "C" __attribute__((visibility("default"))) int VelkDesktopMain(int argc, char **argv) {
  return RunWindowedProgram(argc, argv);
}
