// korvu's whole dialogue on arbitrary member pages served from 127.0.0.1 (member_pages_fuzz.h).
#include "plugins/korvu/korvu.cpp"
// The harness after the plug-in: it calls the plug-in's export.
#include "fuzz/member_pages_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  member_pages::WriteSettings("IspDomain=example.jp\r\n");
  member_pages::Server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return member_pages::RunOne(PLL_UpdateExecute, Data, Size);
}
