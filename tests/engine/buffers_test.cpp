#include <gtest/gtest.h>

#include <cstring>

#include "engine/global.h"
#include "engine/wincmd.h"

class Buffers : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeSharedBuffers();
    Settings.RcvBufferSize = 5120;
  }
  void TearDown() override {
    FreeSharedBuffers();
    Settings = TSettings{};
  }
};

TEST_F(Buffers, WorkBufferIsTakenOnceAndKeepsItsContent) {
  char *a = LockWorkBuffer();
  ASSERT_NE(a, nullptr);
  for (size_t i = 0; i < kWorkBufferSize; ++i) ASSERT_EQ(a[i], 0) << i;
  std::strcpy(a, "left by the first user");
  EXPECT_EQ(LockWorkBuffer(), nullptr);
  UnlockWorkBuffer();
  char *b = LockWorkBuffer();
  EXPECT_EQ(b, a);
  EXPECT_STREQ(b, "left by the first user");
  UnlockWorkBuffer();
}

TEST_F(Buffers, ReplyBufferHasRcvBufferSizePlusTen) {
  char *r = LockRecvBuffer();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(RecvBufferSize(), 5120);
  std::memset(r, 'x', 5130);  // the whole block belongs to the taker (checked under ASan)
  EXPECT_EQ(LockRecvBuffer(), nullptr);
  UnlockRecvBuffer();
  EXPECT_EQ(LockRecvBuffer(), r);
  UnlockRecvBuffer();
}

TEST_F(Buffers, NoUserWritesPastTheBlockWhenTheSettingChanges) {
  char *r = LockRecvBuffer();
  ASSERT_NE(r, nullptr);
  Settings.RcvBufferSize = 20480;  // grows while the block is taken: the block's size counts
  EXPECT_EQ(RecvBufferSize(), 5120);
  UnlockRecvBuffer();
  r = LockRecvBuffer();  // free again: made anew at the new size
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(RecvBufferSize(), 20480);
  std::memset(r, 'x', 20490);
  UnlockRecvBuffer();
  Settings.RcvBufferSize = 1024;  // shrinks: the setting counts, the block is kept
  char *s = LockRecvBuffer();
  EXPECT_EQ(s, r);
  EXPECT_EQ(RecvBufferSize(), 1024);
  UnlockRecvBuffer();
}
