// tiskel's exchange on arbitrary greetings and answers from 127.0.0.1 (line_peer_fuzz.h).
#include "plugins/tiskel/tiskel.cpp"
// The harness after the plug-in: it calls its exports.
#include "fuzz/line_peer_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  line_peer::Peer();
  PLL_Setup(0, 1);
  return 0;
}

// Option bit 0: the template asks for the offline mode.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return line_peer::RunOne(
      Data, Size, [](uint8_t Options, HTTP_REQUEST &Req, EVENT_DATA &Event, char *Reply, int32_t ReplySize) {
        SetField(Req.Query, Options & 1 ? "alice:<L0>:www.example.jp:2:<L1>" : "alice:<L0>:www.example.jp:0");
        PLL_UpdateExecute(&Req, &Event, Reply, ReplySize);
      });
}
