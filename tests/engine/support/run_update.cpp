/*
 * Builds the event a test updates with and expands a definition's tags against it. Runs
 * ExecuteUpdate in the locked shared receive buffer and copies the reply out before unlocking.
 * Then turns the code into its result text.
 */
#include "tests/engine/support/run_update.h"

#include <cstring>

#include "engine/fixedtext.h"
#include "engine/macro.h"
#include "engine/plugin.h"
#include "engine/reply.h"
#include "engine/wincmd.h"

EVENT_DATA AccountEvent(uint16_t Id, std::string_view User, std::string_view Password, std::string_view Host,
                        std::string_view Domain) {
  EVENT_DATA e;
  // Zeroing first leaves every field except version, ID and the four account strings at zero.
  std::memset(&e, 0, sizeof e);
  e.Version = 7;
  e.ID = Id;
  SetField(e.User, User);
  SetField(e.Password, Password);
  SetField(e.Host, Host);
  SetField(e.Domain, Domain);
  return e;
}

void ExpandForUpdate(PLAGIN_DATA &Def, const EVENT_DATA &Event) {
  auto expand = [&Event](std::string &Text) {
    std::string expanded;
    ExpandMacro(Text, &Event, expanded);
    Text = std::move(expanded);
  };
  expand(Def.Script);
  for (std::string &line : Def.Command) expand(line);
}

int RunUpdate(const EVENT_DATA &Event, PLAGIN_DATA &Def, const std::string &Plg, std::string &Reply,
              std::string &Text) {
  char *buf = LockRecvBuffer();
  if (!buf) return -1;
  // An update that writes nothing into the buffer then leaves Reply empty.
  buf[0] = '\0';
  int code = ExecuteUpdate(&Event, Def, buf, RecvBufferSize());
  // The reply must be copied out before the shared buffer is unlocked.
  Reply = buf;
  UnlockRecvBuffer();
  GetResultMessage(code, Plg, Text);
  return code;
}
