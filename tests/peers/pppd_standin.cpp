// The program the dial tests start as pppd: it runs pppd_standin.py (beside this file) in an
// interpreter of its own, so that the stand-in's process runs this program's file, as a line's
// pppd runs /usr/sbin/pppd. Arguments pass to the script unchanged.
#include <Python.h>

#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char **argv) {
#if defined(__SANITIZE_ADDRESS__)
  // The interpreter leaves its memory for the process's end: no leaks of ours.
  __lsan_disable();
#endif
  std::vector<char *> args = {argv[0], const_cast<char *>(VELK_PPPD_STANDIN_SCRIPT)};
  args.insert(args.end(), argv + 1, argv + argc);
  args.push_back(nullptr);
  return Py_BytesMain(static_cast<int>(args.size()) - 1, args.data());
}
