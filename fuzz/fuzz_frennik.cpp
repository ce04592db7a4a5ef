// frennik's dialogue on arbitrary answers from 127.0.0.1 (line_peer_fuzz.h): the session
// without TLS, so that the answers reach the status parsing and the buffers as they come.
#include "plugins/frennik/DDnsSock.cpp"
#include "plugins/frennik/OpenSSL.cpp"
#include "plugins/frennik/frennik.cpp"
// The harness after the plug-in: it calls the session.
#include "fuzz/line_peer_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  line_peer::Peer();
  return 0;
}

// Option bit 0: the query asks for the address 0.0.0.0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return line_peer::RunOne(
      Data, Size, [](uint8_t Options, HTTP_REQUEST &Req, EVENT_DATA &Event, char *Reply, int32_t ReplySize) {
        SetField(Req.Query, Options & 1 ? "IPADDR: 0.0.0.0" : "IPADDR: 192.0.2.8");
        SessionResult(RunSession(Req, &Event, Reply, ReplySize, false), Reply);
      });
}
