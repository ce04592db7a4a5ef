// Program launch, shutdown, and the two process-wide buffers of the network code.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes: 0 done, 101 not started / shutdown refused, 102 killed after the time-out,
// 103 unknown shutdown mode.
uint16_t RunProgram(const char *CmdLine, const char *CurDir, const char *Title, unsigned TimeoutMs);
uint16_t ShutdownWindows(int Mode);
bool ExitWindowsPriv(unsigned Flags);
bool SetPrivilege(const char *Name, bool Enable);

constexpr size_t kWorkBufferSize = 5130;

// ReplyBuffer: RcvBufferSize + 10 bytes. Null when busy or not allocatable.
// RecvBufferSize() is the usable size (bytes of text before the NUL room): the current
// RcvBufferSize setting, but never more than the block handed out was made for.
char *LockRecvBuffer();
void UnlockRecvBuffer();
int RecvBufferSize();
// WorkBuffer: 5130 bytes. Null when busy.
char *LockWorkBuffer();
void UnlockWorkBuffer();
// Frees both blocks (program end).
void FreeSharedBuffers();
