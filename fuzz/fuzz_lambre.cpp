// lambre's whole dialogue on arbitrary certification and DNS pages served from 127.0.0.1
// (member_pages_fuzz.h).
#include "plugins/lambre/lambre.cpp"
// The harness after the plug-in: it calls the plug-in's export.
#include "fuzz/member_pages_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  member_pages::WriteSettings(
      "CertServer=127.0.0.1\r\nCertServerAddress=192.0.2.53\r\nIspDomain=example.jp\r\n");
  member_pages::Server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return member_pages::RunOne(PLL_UpdateExecute, Data, Size);
}
