#include "tests/engine/support/run_update.h"

#include "engine/plugin.h"
#include "engine/reply.h"
#include "engine/wincmd.h"

int RunUpdate(const EVENT_DATA &Event, PLAGIN_DATA &Def, const std::string &Plg, std::string &Reply,
              std::string &Text) {
  char *buf = LockRecvBuffer();
  if (!buf) return -1;
  buf[0] = '\0';
  int code = ExecuteUpdate(&Event, Def, buf, RecvBufferSize());
  Reply = buf;
  UnlockRecvBuffer();
  GetResultMessage(code, Plg, Text);
  return code;
}
