// The reply buffer and the work buffer: made on first take, zero-filled then, kept for the
// process. A taken buffer is never handed out twice.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/global.h"
#include "engine/wincmd.h"

namespace {
struct SharedBlock {
  char *data = nullptr;
  size_t size = 0;
  bool taken = false;
};
SharedBlock g_reply;
SharedBlock g_work;

char *Take(SharedBlock &b, size_t size) {
  if (b.data && b.taken) return nullptr;
  if (!b.data) {
    b.data = static_cast<char *>(std::calloc(size, 1));
    if (!b.data) return nullptr;
    b.size = size;
  }
  b.taken = true;
  return b.data;
}

size_t ReplyBlockSize() {
  return static_cast<size_t>(Settings.RcvBufferSize < 0 ? 0 : Settings.RcvBufferSize) + 10;
}
}  // namespace

char *LockRecvBuffer() {
  if (!g_reply.taken && g_reply.data && g_reply.size < ReplyBlockSize()) {
    // The setting grew since the block was made: make it anew so users get what they ask for.
    std::free(g_reply.data);
    g_reply = SharedBlock{};
  }
  return Take(g_reply, ReplyBlockSize());
}

void UnlockRecvBuffer() { g_reply.taken = false; }

int RecvBufferSize() {
  int wanted = Settings.RcvBufferSize < 0 ? 0 : Settings.RcvBufferSize;
  if (!g_reply.data) return wanted;
  // A block kept from a larger setting still serves only the current one.
  return std::min(wanted, static_cast<int>(g_reply.size) - 10);
}

char *LockWorkBuffer() { return Take(g_work, kWorkBufferSize); }

void UnlockWorkBuffer() { g_work.taken = false; }

void FreeSharedBuffers() {
  std::free(g_reply.data);
  std::free(g_work.data);
  g_reply = SharedBlock{};
  g_work = SharedBlock{};
}
