// ombray's whole dialogue on arbitrary answers from 127.0.0.1 (line_peer_fuzz.h).
#include "plugins/ombray/ombray.cpp"
// The harnesses after the plug-in: they call its exports.
#include "fuzz/line_peer_fuzz.h"
#include "fuzz/member_pages_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  member_pages::WriteSettings("GreetingPrefix=dyn \r\n");
  line_peer::Peer();
  return 0;
}

// Option bit 0: an empty password.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return line_peer::RunOne(Data, Size, [](uint8_t Options, int Port, char *Reply, int32_t ReplySize) {
    HTTP_REQUEST req;
    std::memset(&req, 0, sizeof req);
    SetField(req.Host, "127.0.0.1");
    req.Port = Port;
    SetField(req.Query, "UPDATE www.example.jp 192.0.2.8");
    EVENT_DATA event;
    std::memset(&event, 0, sizeof event);
    SetField(event.User, "alice");
    SetField(event.Password, Options & 1 ? "" : "s3cret");
    PLL_Setup(0, 1);
    PLL_UpdateExecute(&req, &event, Reply, ReplySize);
  });
}
