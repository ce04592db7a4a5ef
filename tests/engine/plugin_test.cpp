#include "engine/plugin.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "platform/winsock.h"
#include "tests/engine/support/program_dir.h"
#include "tests/engine/support/scripted_peer.h"

namespace {

// Runs once at the next dlopen, after the library's check and before its load: what someone
// who renames another file over the plug-in at that moment would do.
std::function<void()> g_beforeLoad;

}  // namespace

// This program's dlopen, which the host's calls reach: it runs the test's step, then loads.
extern "C" void *dlopen(const char *File, int Mode) {
  static const auto load = reinterpret_cast<void *(*)(const char *, int)>(dlsym(RTLD_NEXT, "dlopen"));
  if (g_beforeLoad) std::exchange(g_beforeLoad, nullptr)();
  return load(File, Mode);
}

namespace {

constexpr int kBufSize = 5120;

class PluginUpdateTest : public testing::Test {
 protected:
  PluginUpdateTest() : buf_(kBufSize + 10, '\0') {
    std::memset(&event_, 0, sizeof event_);
    event_.Version = 7;
    event_.ID = 3;
    SetField(event_.User, "alice");
    SetField(event_.Password, "not-shown");
    InitServiceData(def_);
  }
  int Run(const std::string &method, const std::string &query) {
    def_.Method = method;
    def_.Script = "http://127.0.0.1:9/update?" + query;
    return ExecuteUpdate(&event_, def_, buf_.data(), kBufSize);
  }
  std::string Reply() const { return buf_.data(); }

  TestProgramDir dir_;
  EVENT_DATA event_;
  PLAGIN_DATA def_;
  std::vector<char> buf_;
};

TEST(TPll, MissingLibrary) {
  TPll pll("/nonexistent/plug-in/none.pll");
  EXPECT_FALSE(pll.Loaded());
  EXPECT_EQ(pll.GetVersion(), 0);
  pll.Setup(0, 30);
  char reply[8] = "keep";
  EXPECT_EQ(pll.UpdateExecute(nullptr, nullptr, reply, sizeof reply), 84);
  EXPECT_STREQ(reply, "keep");
}

TEST_F(PluginUpdateTest, CallsThePluginWithTheTimeoutAndClassifiesItsReply) {
  dir_.InstallPlugin("testpll", "Sample");
  Settings.NetworkTimeout = 45;
  EXPECT_EQ(Run("Sample", "mode=echo"), 1);
  EXPECT_EQ(Reply(), "HTTP/1.0 200 OK\r\n\r\nupdate successful timeout=45 setup=1 host=127.0.0.1 user=alice");
}

// As root a library is judged on the file it is loaded from: one anybody but root can change is
// not loaded (84), however it got there after the start.
TEST_F(PluginUpdateTest, AsRootALibraryOthersCanChangeIsNotLoaded) {
  if (geteuid() != 0) GTEST_SKIP() << "the rule holds for root";
  struct Case {
    const char *name;
    uid_t owner;
    mode_t mode;
    int result;
  } cases[] = {
      {"root's", 0, 0755, 1},
      {"a user's", 65534, 0755, 84},
      {"writable by the group", 0, 0775, 84},
      {"writable by all", 0, 0757, 84},
  };
  for (const Case &c : cases) {
    dir_.InstallPlugin("testpll", "Sample");
    const std::string path = dir_.Path() + "/plug-in/Sample.pll";
    ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(Run("Sample", "mode=echo"), c.result) << c.name;
    TPll pll(path);
    EXPECT_EQ(pll.Loaded(), c.result == 1) << c.name;
  }
}

// The code that runs is the code of the file that was opened and checked: not a file renamed
// over it before the load, not another library of that name still loaded from an earlier
// update. The same file still loaded is used again.
TEST_F(PluginUpdateTest, TheLibraryThatRunsIsTheOneChecked) {
  const std::string path = dir_.Path() + "/plug-in/Sample.pll";
  struct Case {
    const char *name;
    const char *resident;     // loaded by an update before, and still loaded
    const char *installed;    // plug-in/Sample.pll at the check
    const char *renamedOver;  // renamed over it after the check (a user's file)
  } cases[] = {
      {"another file renamed over it before the load", nullptr, "testpll", "testpll_hi"},
      {"another library still loaded", "testpll_nodelete", "testpll", nullptr},
      {"the same file still loaded", "testpll_nodelete", "testpll_nodelete", nullptr},
      {"another library still loaded, then one renamed over", "testpll_nodelete", "testpll", "testpll_v0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.resident) {
      std::remove(path.c_str());
      dir_.InstallPlugin(c.resident, "Sample");
      ASSERT_EQ(Run("Sample", "mode=variant"), 1);
      ASSERT_EQ(Reply(), std::string("HTTP/1.0 200 OK\r\n\r\nupdate successful variant=") + c.resident);
    }
    // A new file, as an update of the program leaves it: the one still loaded is never
    // written over.
    if (!c.resident || std::string(c.resident) != c.installed) {
      std::remove(path.c_str());
      dir_.InstallPlugin(c.installed, "Sample");
    }
    if (c.renamedOver) {
      g_beforeLoad = [&] {
        dir_.InstallPlugin(c.renamedOver, "Other");
        const std::string other = dir_.Path() + "/plug-in/Other.pll";
        if (geteuid() == 0) {
          EXPECT_EQ(chown(other.c_str(), 65534, 65534), 0);
        }
        EXPECT_EQ(chmod(other.c_str(), 0777), 0);
        EXPECT_EQ(std::rename(other.c_str(), path.c_str()), 0);
      };
    }
    EXPECT_EQ(Run("Sample", "mode=variant"), 1);
    EXPECT_EQ(Reply(), std::string("HTTP/1.0 200 OK\r\n\r\nupdate successful variant=") + c.installed);
    EXPECT_FALSE(g_beforeLoad) << "no load was made";
    g_beforeLoad = nullptr;
  }
}

// A plug-in learns the name it was loaded by, also through a link to a library elsewhere: its
// settings are beside that name.
TEST_F(PluginUpdateTest, APluginIsToldTheNameItWasLoadedBy) {
  TempDir elsewhere;
  std::filesystem::copy_file(TestPluginFile("testpll"), elsewhere.file("testpll.pll"));
  std::filesystem::create_symlink(elsewhere.file("testpll.pll"), dir_.Path() + "/plug-in/Linked.pll");
  dir_.InstallPlugin("testpll", "Copied");
  for (const char *name : {"Linked", "Copied"}) {
    EXPECT_EQ(Run(name, "mode=name"), 1);
    EXPECT_EQ(Reply(),
              "HTTP/1.0 200 OK\r\n\r\nupdate successful name=" + AppDir + "plug-in/" + name + ".pll");
  }
}

bool IdlePump() { return false; }

TEST_F(PluginUpdateTest, APluginWithoutThePumpExportWorksAsBefore) {
  dir_.InstallPlugin("testpll", "Old");
  SetPumpHook(IdlePump);
  const int code = Run("Old", "mode=echo");
  SetPumpHook(nullptr);
  EXPECT_EQ(code, 1);
}

// testpll_hi has no PLL_SetModuleName either.
TEST_F(PluginUpdateTest, OnlyTheLow16BitsOfTheVersionCount) {
  dir_.InstallPlugin("testpll_hi", "Hi");
  EXPECT_EQ(Run("Hi", "mode=echo"), 1);
}

struct Case {
  const char *name;
  const char *variant;  // nullptr: no library installed
  const char *query;
  int code;
};

class PluginOutcomes : public PluginUpdateTest, public testing::WithParamInterface<Case> {};

TEST_P(PluginOutcomes, Code) {
  const Case &c = GetParam();
  if (c.variant) dir_.InstallPlugin(c.variant, "P");
  // The caller hands the buffer over empty; a refused plug-in must leave it as it was.
  std::strcpy(buf_.data(), c.code == 84 ? "untouched" : "");
  int code = Run("P", c.query);
  EXPECT_EQ(code, c.code);
  if (c.code == 84) {
    EXPECT_EQ(Reply(), "untouched");
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginOutcomes,
                         testing::Values(Case{"NoLibrary", nullptr, "mode=echo", 84},
                                         Case{"VersionZero", "testpll_v0", "mode=echo", 84},
                                         Case{"NoUpdateExecute", "testpll_noexec", "mode=echo", 92},
                                         Case{"Fails", "testpll", "mode=fail", 92},
                                         Case{"OtherFailureValue", "testpll", "mode=unknown", 92},
                                         Case{"SuccessWithEmptyReply", "testpll", "mode=empty", 94}),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST_F(PluginUpdateTest, MethodMustBeAPlainFileName) {
  // A library that a path outside plug-in/ would reach.
  dir_.InstallPlugin("testpll", "x");
  std::rename((dir_.Path() + "/plug-in/x.pll").c_str(), (dir_.Path() + "/x.pll").c_str());
  for (const char *method : {"../x", "a/../../x", "", ".."}) {
    std::strcpy(buf_.data(), "untouched");
    EXPECT_EQ(Run(method, "mode=echo"), 84) << method;
    EXPECT_EQ(Reply(), "untouched");
  }
}

TEST_F(PluginUpdateTest, TimeOutOfThePluginIs93) {
  dir_.InstallPlugin("testpll", "Slow");
  Settings.NetworkTimeout = 1;
  PeerScript script;
  script.Accept().Sleep(4000).Close();
  ScriptedPeer peer(script);
  def_.Method = "Slow";
  def_.Script = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/?mode=timeout";
  EXPECT_EQ(ExecuteUpdate(&event_, def_, buf_.data(), kBufSize), 93);
}

TEST_F(PluginUpdateTest, ReplyIsDecodedBeforeClassification) {
  dir_.InstallPlugin("testpll", "Euc");
  def_.Encode = "EUC";
  def_.Response = {"3=更新完了"};
  EXPECT_EQ(Run("Euc", "mode=euc"), 3);
  EXPECT_EQ(Reply(), "更新完了");
}

TEST_F(PluginUpdateTest, ReplyWithoutItsNulIsCut) {
  dir_.InstallPlugin("testpll", "Long");
  EXPECT_EQ(Run("Long", "mode=long"), 80);
  EXPECT_EQ(Reply().size(), static_cast<size_t>(kBufSize - 1));
}

struct DecodeCase {
  const char *name;
  const char *encode;
  std::string text;
  std::string expected;
  const char *encodeAfter;
};

class DecodeResponseTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeResponseTest, Converts) {
  const DecodeCase &c = GetParam();
  PLAGIN_DATA def;
  InitServiceData(def);
  def.Encode = c.encode;
  std::vector<char> buf(c.text.begin(), c.text.end());
  buf.push_back('\0');
  DecodeResponse(def, buf.data());
  EXPECT_EQ(std::string(buf.data()), c.expected);
  EXPECT_EQ(def.Encode, c.encodeAfter);
}

const std::string kEuc = "\xB9\xB9\xBF\xB7";     // "更新" in EUC-JP
const std::string kJis = "\x1B$B99?7\x1B(B ok";  // "更新 ok" in ISO-2022-JP
const std::string kSjis = "更新";

INSTANTIATE_TEST_SUITE_P(Encodings, DecodeResponseTest,
                         testing::Values(DecodeCase{"Euc", "EUC", kEuc, kSjis, "EUC"},
                                         DecodeCase{"EucLowerCase", "euc", kEuc, kSjis, "euc"},
                                         DecodeCase{"EucjpIsNoName", "eucjp", kEuc, kEuc, "eucjp"},
                                         DecodeCase{"Jis", "JIS", kJis, kSjis + " ok", "JIS"},
                                         DecodeCase{"NoEncoding", "", kEuc, kEuc, ""},
                                         DecodeCase{"DetectedEuc", "*", kEuc, kSjis, "EUC"},
                                         DecodeCase{"DetectedJis", "*", kJis, kSjis + " ok", "JIS"},
                                         DecodeCase{"EmptyReplyKeepsStar", "*", "", "", "*"}),
                         [](const testing::TestParamInfo<DecodeCase> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
