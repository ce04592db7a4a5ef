/*
 * Checks how angle-bracket tags in a template expand against an event record built from a Fields
 * set. MakeEvent zeroes an EVENT_DATA and copies each text field into it, and MacroTest::Expand
 * runs ExpandMacro on a fresh event and returns the output. SetUp sets the last detected address
 * in the global Settings, and TearDown restores both it and the scheduler's check URL, so test
 * bodies may change these globals without affecting later tests. A table covers the rules for each
 * tag, and separate tests cover self-reference, ExpandIPMacro, and address lookup through a
 * scripted HTTP peer.
 */
#include "engine/macro.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "tests/engine/support/scripted_peer.h"

namespace {

// Every member defaults to an empty text, so a case names only the fields it needs through
// designated initialisers, and MakeEvent copies all six.
struct Fields {
  const char *user = "";
  const char *password = "";
  const char *host = "";
  const char *domain = "";
  const char *fixedIP = "";
  const char *options = "";
};

EVENT_DATA MakeEvent(const Fields &f) {
  EVENT_DATA e;
  // Zeroing first means that any EVENT_DATA member not written below starts at zero instead of
  // holding stack contents.
  std::memset(&e, 0, sizeof e);
  e.Version = 7;
  SetField(e.User, f.user);
  SetField(e.Password, f.password);
  SetField(e.Host, f.host);
  SetField(e.Domain, f.domain);
  SetField(e.FixedIP, f.fixedIP);
  SetField(e.Options, f.options);
  return e;
}

class MacroTest : public testing::Test {
 protected:
  void SetUp() override {
    // Both globals are saved before SetUp or a test body changes them, such as by clearing the
    // address or pointing the check URL at a local peer.
    saved_ = Settings.CheckIPAddress;
    savedUrl_ = Scheduler.CurrentIPCheckURL;
    // Without a fixed address, "<I>" and "<i>" expand to this value in the table, as
    // LastDetectedAddress and ChainLastDetected expect.
    Settings.CheckIPAddress = "198.51.100.9";
  }
  void TearDown() override {
    Settings.CheckIPAddress = saved_;
    Scheduler.CurrentIPCheckURL = savedUrl_;
  }
  // A new event is built on every call, so no case sees another case's fields, and the output
  // always starts empty.
  static std::string Expand(std::string_view tmpl, const Fields &f) {
    EVENT_DATA e = MakeEvent(f);
    std::string out;
    ExpandMacro(tmpl, &e, out);
    return out;
  }
  std::string saved_, savedUrl_;
};

// The name becomes the test's suffix through the lambda at the instantiation, so it must be unique
// within the table and usable in a test name.
struct ExpandCase {
  const char *name;
  const char *tmpl;
  Fields fields;
  const char *result;
};

class ExpandMacroTable : public MacroTest, public testing::WithParamInterface<ExpandCase> {};

TEST_P(ExpandMacroTable, Expands) {
  const ExpandCase &c = GetParam();
  EXPECT_EQ(Expand(c.tmpl, c.fields), c.result);
}

// Options as the event editor stores them: parameter, value per option, then IPAddress and
// AutoIPAddress texts.
const char *kOptions = "&a=\n1\n&b=\nx y\n&ip=<i>\n&auto=1";

// Upper-case tags insert the field as it is, and lower-case ones URL-encode it. A raw field is
// expanded again, but an encoded one is not, so "x<D>" becomes "xdd" under <P> but "x%3cD%3e"
// under <p>. <S> joins host and domain with exactly one dot. With kOptions, <O1> gives "&a="
// followed by "1", and <O12> gives the same text as <O1>. Any other letter after O returns all
// items joined.
INSTANTIATE_TEST_SUITE_P(
    Tags, ExpandMacroTable,
    testing::Values(
        ExpandCase{"Domain", "d=<D>", {.domain = "cd.ef"}, "d=cd.ef"},
        ExpandCase{"SiteJoined", "<S>", {.host = "ab", .domain = "cd.ef"}, "ab.cd.ef"},
        ExpandCase{"SiteHostDot", "<S>", {.host = "ab.", .domain = "cd.ef"}, "ab.cd.ef"},
        ExpandCase{"SiteDomainDot", "<S>", {.host = "ab", .domain = ".cd.ef"}, "ab.cd.ef"},
        ExpandCase{"SiteNoHost", "<S>", {.domain = "cd.ef"}, "cd.ef"},
        ExpandCase{"SiteNoDomain", "<S>", {.host = "ab"}, "ab"},
        ExpandCase{"UserFallsBackToHost", "<U>", {.host = "hh"}, "hh"},
        ExpandCase{"UserBothEmpty", "[<U>]", {}, "[]"},
        ExpandCase{"UserEncoded", "<u>", {.user = "a b&c"}, "a+b%26c"},
        ExpandCase{"HostFallsBackToDomain", "<H>", {.domain = "cd.ef"}, "cd.ef"},
        ExpandCase{"Password", "<P>", {.password = "pw"}, "pw"},
        ExpandCase{"PasswordEncoded", "<p>", {.password = "a/b"}, "a%2fb"},
        ExpandCase{"PasswordWithTagIsExpanded", "<P>", {.password = "x<D>", .domain = "dd"}, "xdd"},
        ExpandCase{"EncodedPasswordIsNot", "<p>", {.password = "x<D>", .domain = "dd"}, "x%3cD%3e"},
        ExpandCase{"UserNameTagGivesDomain", "<U>", {.user = "<D>", .domain = "dd"}, "dd"},
        ExpandCase{"LowerCaseIsNoTag", "<d>", {.domain = "dd"}, "<d>"},
        ExpandCase{"FourCharactersNoTag", "<Dx1y>", {.domain = "dd"}, "<Dx1y>"},
        ExpandCase{"EmptyBracketsNoTag", "<>", {}, "<>"},
        ExpandCase{"LastOpeningBracketCounts", "a<b<D>", {.domain = "dd"}, "a<bdd"},
        ExpandCase{"LoneClosingBracket", "a>b", {}, "a>b"}, ExpandCase{"CrLf", "x<r><n>", {}, "x\r\n"},
        ExpandCase{"StarRemoved", "a<*>b<*zz>c", {}, "abc"},
        ExpandCase{"PluginPlaceholderStays", "q=<L0>&s=<L1>", {}, "q=<L0>&s=<L1>"},
        ExpandCase{"FixedAddress", "<I>", {.fixedIP = "192.0.2.1"}, "192.0.2.1"},
        ExpandCase{"LastDetectedAddress", "<I>", {}, "198.51.100.9"},
        ExpandCase{"ChainFixedFirst", "<i>", {.fixedIP = "192.0.2.1"}, "192.0.2.1"},
        ExpandCase{"ChainLastDetected", "<i>", {}, "198.51.100.9"},
        ExpandCase{"FirstOption", "<O1>", {.options = kOptions}, "&a=1"},
        ExpandCase{"SecondOptionEncoded", "<o2>", {.options = kOptions}, "%26b%3dx+y"},
        ExpandCase{"ThreeDigitNameActsAsFirst", "<O12>", {.options = kOptions}, "&a=1"},
        ExpandCase{"OptionBeyondItems", "[<O9>]", {.options = kOptions}, "[]"},
        ExpandCase{"OneOptionStored", "<O1>|<O9>", {.options = "&a=\n7"}, "&a=7|"},
        ExpandCase{"AddressOptionKnown", "<OI>", {.options = kOptions}, "&ip=198.51.100.9"},
        ExpandCase{"AllOptions", "<O>", {.options = "a\nb\nc"}, "abc"},
        ExpandCase{"AllOptionsOtherLetter", "<Ox>", {.options = "a\nb\nc"}, "abc"},
        ExpandCase{"AddressOptionFewItems", "[<OI>]", {.options = "a\nb"}, "[]"},
        ExpandCase{"EmptyTemplate", "", {}, ""}),
    [](const testing::TestParamInfo<ExpandCase> &i) { return std::string(i.param.name); });

// With the detected address cleared, <OI> yields the last stored item, which is the AutoIPAddress
// text, and drops the IPAddress item.
TEST_F(MacroTest, AddressOptionWithoutKnownAddress) {
  Settings.CheckIPAddress.clear();
  EXPECT_EQ(Expand("<OI>", {.options = "a\nb\n&ip=1\n&auto=1"}), "&auto=1");
}

TEST_F(MacroTest, SelfReferenceStops) {
  // A host name that holds its own tag, and one that doubles itself.
  std::string a = Expand("<H>", {.host = "<H>"});
  std::string b = Expand("<U>!", {.user = "<U><U>"});
  // Only an upper bound is checked. Expanding a field that names its own tag must stop, and the
  // output must stay within 16 KiB rather than match an exact text.
  EXPECT_LE(a.size(), 16u * 1024);
  EXPECT_LE(b.size(), 16u * 1024);
  // A "<*>" inside a field is removed during expansion, in the same way as a "<*>" written in the
  // template.
  EXPECT_EQ(Expand("<D>", {.domain = "<*>ok"}), "ok");
}

// ExpandIPMacro replaces only the two address tags and leaves the <D> and <U> tags as literal
// text.
TEST_F(MacroTest, IPMacroOnlyAddressTags) {
  std::string out;
  EVENT_DATA e = MakeEvent({.domain = "dd", .fixedIP = "192.0.2.1"});
  ExpandIPMacro("run <i> <I> <D> <U>", &e, out);
  // The event's own address is not used here.
  EXPECT_EQ(out, "run 198.51.100.9 198.51.100.9 <D> <U>");
}

// When no address has been detected, <i> fetches CurrentIPCheckURL. The peer serves one page, and
// the address found in its body is used. The second check shows that the request path came from
// that URL.
TEST_F(MacroTest, ChainReadsTheDefinitionsCheckPage) {
  Settings.CheckIPAddress.clear();
  PeerScript script;
  script.Accept().Http().Send(HttpReply("200 OK", "<html><body>IP: 203.0.113.7</body></html>")).Close();
  ScriptedPeer peer(script);
  Scheduler.CurrentIPCheckURL = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/ip";
  EXPECT_EQ(Expand("ip=<i>", {}), "ip=203.0.113.7");
  EXPECT_NE(peer.Received(1).find("GET /ip "), std::string::npos);
}

// The stored options hold "&ip=<I>" and "&auto=<i>". Because no address is known, the auto text is
// chosen, and its <i> fetches the address from the peer.
TEST_F(MacroTest, AddressOptionRunsTheChain) {
  Settings.CheckIPAddress.clear();
  PeerScript script;
  script.Accept().Http().Send(HttpReply("200 OK", "<html>203.0.113.8</html>")).Close();
  ScriptedPeer peer(script);
  Scheduler.CurrentIPCheckURL = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/";
  EXPECT_EQ(Expand("<OI>", {.options = "a\nb\n&ip=<I>\n&auto=<i>"}), "&auto=203.0.113.8");
}

}  // namespace
