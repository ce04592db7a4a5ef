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
  return line_peer::RunOne(Data, Size, [](uint8_t Options, int Port, char *Reply, int32_t ReplySize) {
    HTTP_REQUEST req;
    std::memset(&req, 0, sizeof req);
    SetField(req.Host, "127.0.0.1");
    req.Port = Port;
    SetField(req.Query, Options & 1 ? "IPADDR: 0.0.0.0" : "IPADDR: 192.0.2.8");
    EVENT_DATA event;
    std::memset(&event, 0, sizeof event);
    SetField(event.User, "alice");
    SetField(event.Password, "s3cret");
    SetField(event.Host, "www");
    SetField(event.Domain, "example.jp");
    SessionResult(RunSession(req, &event, Reply, ReplySize, false), Reply);
  });
}
