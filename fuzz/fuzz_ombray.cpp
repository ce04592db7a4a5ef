// ombray's whole dialogue on arbitrary answers from 127.0.0.1 (line_peer_fuzz.h).
#include "plugins/ombray/ombray.cpp"
// The harnesses after the plug-in: they call its exports.
#include "fuzz/line_peer_fuzz.h"
#include "fuzz/member_pages_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  member_pages::WriteSettings("GreetingPrefix=dyn \r\n");
  line_peer::Peer();
  PLL_Setup(0, 1);
  return 0;
}

// Option bit 0: an empty password.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return line_peer::RunOne(
      Data, Size, [](uint8_t Options, HTTP_REQUEST &Req, EVENT_DATA &Event, char *Reply, int32_t ReplySize) {
        SetField(Req.Query, "UPDATE www.example.jp 192.0.2.8");
        if (Options & 1) SetField(Event.Password, "");
        PLL_UpdateExecute(&Req, &Event, Reply, ReplySize);
      });
}
