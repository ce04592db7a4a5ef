/*
 * Checks TRegistry against a folder store: each test points VELK_REGISTRY_DIR at a fresh temporary
 * folder, so values written through one TRegistry are read back by a second, a key is deleted once
 * without its parent, writes with no open key throw ERegistryException, and paths that could leave
 * the store are refused.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/common/test_util.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELK_REGISTRY_DIR", dir.path().c_str(), 1);
    reg.RootKey = HKEY_LOCAL_MACHINE;
  }
  void TearDown() override { unsetenv("VELK_REGISTRY_DIR"); }
  TempDir dir;
  TRegistry reg;
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Velk";
};

TEST_F(RegistryTest, ValuesAreWrittenAndReadBack) {
  // With false an absent key is not created, so this fails on the empty store; true creates the
  // key together with all its parents.
  EXPECT_FALSE(reg.OpenKey(key, false));
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteExpandString("EventMessageFile", "/opt/velk dir/velk\tx\ny\\z");
  reg.WriteInteger("TypesSupported", 7);
  reg.CloseKey();
  // Each backslash-separated part becomes a folder under the root key's name, and the key's values
  // are kept in a .values file there.
  EXPECT_TRUE(
      access((dir.path() +
              "/HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/EventLog/Application/Velk/.values")
                 .c_str(),
             F_OK) == 0);

  TRegistry other;
  other.RootKey = HKEY_LOCAL_MACHINE;
  ASSERT_TRUE(other.OpenKey(key, false));
  EXPECT_EQ(other.ReadString("EventMessageFile"), "/opt/velk dir/velk\tx\ny\\z");
  EXPECT_EQ(other.GetDataType("EventMessageFile"), REG_EXPAND_SZ);
  EXPECT_EQ(other.ReadInteger("TypesSupported"), 7);
  EXPECT_EQ(other.GetDataType("TypesSupported"), REG_DWORD);
  EXPECT_FALSE(other.ValueExists("Other"));
  EXPECT_EQ(other.ReadString("Other"), "");
}

TEST_F(RegistryTest, DeleteKeyRemovesItOnce) {
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteInteger("TypesSupported", 7);
  EXPECT_TRUE(reg.KeyExists(key));
  EXPECT_TRUE(reg.DeleteKey(key));
  EXPECT_FALSE(reg.KeyExists(key));
  EXPECT_FALSE(reg.DeleteKey(key));
  EXPECT_TRUE(reg.KeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application"));
}

TEST_F(RegistryTest, WriteWithoutAnOpenKeyRaises) {
  EXPECT_THROW(reg.WriteInteger("TypesSupported", 7), ERegistryException);
  // Nothing can be created under /proc, so OpenKey fails, no key is open and the next write
  // throws.
  setenv("VELK_REGISTRY_DIR", "/proc/velk-no-such-store", 1);
  EXPECT_FALSE(reg.OpenKey(key, true));
  EXPECT_THROW(reg.WriteExpandString("EventMessageFile", "x"), ERegistryException);
}

TEST_F(RegistryTest, PathsCannotLeaveTheStore) {
  // Parent steps, a part named like the values file, a forward slash, an empty path and empty
  // parts.
  for (const char *bad : {"SYSTEM\\..\\..\\x", "SYSTEM\\.values", "a/b", "", "\\\\"}) {
    EXPECT_FALSE(reg.OpenKey(bad, true)) << bad;
    EXPECT_FALSE(reg.DeleteKey(bad)) << bad;
  }
}

TEST_F(RegistryTest, DefaultRootIsUnderVarLib) {
  unsetenv("VELK_REGISTRY_DIR");
  EXPECT_EQ(TRegistry::RootDir(), "/var/lib/velk/registry");
}

}  // namespace
