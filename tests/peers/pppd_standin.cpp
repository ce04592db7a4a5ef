// The program the dial tests start as pppd: it runs pppd_standin.py (beside this file) in an
// interpreter of its own, so that the stand-in's process runs this program's file, as a line's
// pppd runs /usr/sbin/pppd. Arguments pass to the script unchanged.
#include <Python.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

int main(int argc, char **argv) {
  std::vector<char *> args = {argv[0], const_cast<char *>(VELK_PPPD_STANDIN_SCRIPT)};
  args.insert(args.end(), argv + 1, argv + argc);
  args.push_back(nullptr);
  const int status = Py_BytesMain(static_cast<int>(args.size()) - 1, args.data());
  // The interpreter leaves memory for the process's end: no leak check of a sanitizer build.
  fflush(nullptr);
  _exit(status);
}
