// MACRO conversations: a service updated by scripted expect/send lines over one TCP connection.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/records.h"
#include "engine/srvdat.h"

// Runs the conversation of Def.Command with Req.Host:Req.Port and returns its result code.
// Buf (BufSize bytes) collects the answers, NUL-terminated.
int32_t ExecuteMacro(const HTTP_REQUEST &Req, const PLAGIN_DATA &Def, char *Buf, int32_t BufSize);

// The connection as the conversation sees it.
struct MacroChannel {
  // Sends all bytes with one call: 0, or a WinSock error number.
  std::function<int(const char *Data, int Length)> Send;
  // Receives one answer into Buf (Room bytes and a NUL); the byte count, 0 for nothing.
  std::function<int(char *Buf, int Room)> Receive;
  std::function<void(int Ms)> Wait;
};

// The lines of Def.Command over an open connection. Work is the 5130-byte work buffer; Buf is
// zeroed first. SendError receives the WinSock error of a failed send (0 when none), which ends
// the conversation. Returns the result the lines gave.
int32_t RunMacroConversation(const PLAGIN_DATA &Def, char *Work, char *Buf, int32_t BufSize,
                             MacroChannel &Channel, int &SendError);
