// The program entry: the run mode is chosen from the command line before anything else.
// Any parameter means the service host, which never loads the windowed mode.
#include <cstdio>

#include "service/VelkService.h"

int main(int argc, char **argv) {
  if (argc > 1) return ServiceProgramMain(argc, argv);
  std::fputs("velk: the windowed mode is not available in this build\n", stderr);
  return 1;
}
