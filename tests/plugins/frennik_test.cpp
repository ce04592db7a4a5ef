// frennik against real TLS servers on loopback (tests/peers/scripted_peer.py with a server
// certificate, requiring a client certificate): the dialogue byte for byte through the engine,
// then each way it ends, called as the engine calls the plug-in so that its own result shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/plugin.h"
#include "tests/engine/support/net_peers.h"
#include "tests/engine/support/scripted_peer.h"
#include "tests/plugins/support/plugin_update.h"

namespace {

const char kPassPhrase[] = "Zx4q";

void Run(const std::string &command) {
  ChildProcess p({"/bin/sh", "-c", command + " >/dev/null 2>&1"});
  int st = p.Wait(60000);
  if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("failed: " + command);
}

// Client certificates with keys encrypted under kPassPhrase, made once per test program: one
// issued by the test CA, one by the CA nobody trusts.
struct ClientCredentials {
  std::string trusted;  // certificate, key and the test CA in one file, as frennik reads them
  std::string foreign;  // the same with the certificate of the other CA
  std::string noCertificate;
};

// A folder inside this test program's folder, which is the plug-in's program folder: as root
// frennik reads credentials from nowhere else.
const TempDir &CredentialDir() {
  static const TempDir dir(std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
  return dir;
}

const ClientCredentials &Credentials() {
  static const TempDir *dir = &CredentialDir();
  static ClientCredentials creds = [] {
    const std::string ca = std::filesystem::path(Certificates().caFile).parent_path().string();
    const std::string d = dir->path();
    auto make = [&](const std::string &name, const std::string &issuer) {
      const std::string base = d + "/" + name;
      Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes-256-cbc -pass pass:" +
          std::string(kPassPhrase) + " -out " + base + ".key");
      Run("openssl req -new -key " + base + ".key -passin pass:" + kPassPhrase + " -subj /CN=alice -out " +
          base + ".csr");
      WriteTestFile(base + ".ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n");
      Run("openssl x509 -req -in " + base + ".csr -CA " + ca + "/" + issuer + ".pem -CAkey " + ca + "/" +
          issuer + ".key -set_serial 7 -days 2 -out " + base + ".pem -extfile " + base + ".ext");
      return ReadTestFile(base + ".pem") + ReadTestFile(base + ".key");
    };
    const std::string caPem = ReadTestFile(Certificates().caFile);
    ClientCredentials c;
    const std::string trusted = make("client", "ca");
    const std::string foreign = make("foreign", "other");
    c.trusted = d + "/trusted.pem";
    WriteTestFile(c.trusted, trusted + caPem);
    c.foreign = d + "/foreign.pem";
    WriteTestFile(c.foreign, foreign + caPem);
    c.noCertificate = d + "/nocert.pem";
    WriteTestFile(c.noCertificate, ReadTestFile(d + "/client.key") + caPem);
    return c;
  }();
  return creds;
}

// The settings file names the credentials relative to the program's folder, which for the
// plug-in is the folder of the running executable: this test program's.
std::string Settings(const std::string &credentials, const std::string &passPhrase = kPassPhrase) {
  const auto exeDir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return "[Settings]\r\nCredentialFile=" + std::filesystem::relative(credentials, exeDir).string() +
         "\r\nPemPassPhrase=" + passPhrase + "\r\n";
}

PeerTls ServerTls(bool trusted = true, bool rightName = true) {
  const TestCertificates &c = Certificates();
  if (!trusted) return {c.untrustedCert, c.untrustedKey, c.caFile};
  if (!rightName) return {c.wrongNameCert, c.wrongNameKey, c.caFile};
  return {c.serverCert, c.serverKey, c.caFile};
}

const char kBlockEnd[] = "\n.\n";
const std::string kLogin = "LOGIN\nUSERID: alice\nPASSWORD: s3cret\n.\n";
const std::string kModip = "MODIP\nHOSTNAME: www\nDOMNAME: example.jp\nIPADDR: 192.0.2.8\n.\n";
const std::string kLogout = "LOGOUT\n.\n";

// A server that greets and answers each block in turn, then reads until the client has gone,
// or with hangUp closes once the next block has come.
PeerScript Answers(const std::vector<std::string> &answers, bool hangUp = false) {
  PeerScript script;
  script.Accept();
  for (size_t i = 0; i < answers.size(); ++i) {
    if (i) script.Until(kBlockEnd);
    script.Send(answers[i]);
  }
  if (hangUp)
    script.Until(kBlockEnd).Close();
  else
    script.Drain();
  return script;
}

// The session's single waits shortened while it lives, so that a test of time-outs stays short.
class ShortWaits {
 public:
  explicit ShortWaits(int ms) { setenv("VELK_FRENNIK_WAIT_MS", std::to_string(ms).c_str(), 1); }
  ~ShortWaits() { unsetenv("VELK_FRENNIK_WAIT_MS"); }
  ShortWaits(const ShortWaits &) = delete;
  ShortWaits &operator=(const ShortWaits &) = delete;
};

// tests/peers/trickle_tls_peer.py: the dialogue's answers in turn, with the handshake (Slow
// "handshake") or one answer (Slow its index) arriving in Pieces pieces IntervalMs apart.
class TricklingPeer {
 public:
  TricklingPeer(const std::string &Slow, int IntervalMs, int Pieces,
                const std::vector<std::string> &Answers) {
    const TestCertificates &c = Certificates();
    std::vector<std::string> argv{"/usr/bin/python3",
                                  PeersDir() + "/trickle_tls_peer.py",
                                  dir_.path(),
                                  c.serverCert,
                                  c.serverKey,
                                  Slow,
                                  std::to_string(IntervalMs),
                                  std::to_string(Pieces)};
    argv.insert(argv.end(), Answers.begin(), Answers.end());
    child_ = std::make_unique<ChildProcess>(argv);
    if (!WaitUntil([&] { return !ReadTestFile(dir_.file("port")).empty(); }, 20000))
      throw std::runtime_error("trickling peer did not start");
    port_ = std::stoi(ReadTestFile(dir_.file("port")));
  }
  int Port() const { return port_; }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

// Whether any writable memory of this process holds Label directly followed by Secret. The two
// are looked for apart, so that the search makes no copy of what it looks for.
bool MemoryHolds(std::string_view Label, std::string_view Secret) {
  std::ifstream maps("/proc/self/maps");
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (!maps || mem < 0) throw std::runtime_error("cannot read this process's memory");
  std::vector<char> region;
  bool found = false;
  std::string line;
  while (!found && std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    char perms[5] = "";
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3) continue;
    // Readable and writable; terabytes reserved by a sanitizer are no memory in use.
    if (perms[0] != 'r' || perms[1] != 'w' || to - from > (1ul << 30)) continue;
    region.resize(to - from);
    const ssize_t n = pread(mem, region.data(), region.size(), static_cast<off_t>(from));
    if (n <= 0) continue;
    const std::string_view text(region.data(), static_cast<size_t>(n));
    for (size_t at = text.find(Label); !found && at != std::string_view::npos; at = text.find(Label, at + 1))
      found = text.substr(at + Label.size(), Secret.size()) == Secret;
  }
  close(mem);
  return found;
}

class Frennik : public PluginHostTest {
 protected:
  Frennik() { Install("frennik", Settings(Credentials().trusted)); }

  // Calls the plug-in as the engine does, with the update URL's query Query.
  int32_t Call(int port, const std::string &query = "IPADDR: 192.0.2.8") {
    TPll pll(PluginPath("frennik"));
    pll.SetModuleName();
    pll.Setup(0, 1);  // stored, not used: the session waits 30 seconds
    HTTP_REQUEST req = RequestFor("127.0.0.1:" + std::to_string(port) + "/");
    SetField(req.Query, query);
    char reply[512] = "x";
    int32_t r = pll.UpdateExecute(&req, &event_, reply, sizeof reply);
    reply_ = reply;
    return r;
  }
};

TEST_F(Frennik, WholeDialogueThroughTheEngine) {
  ScriptedPeer peer(
      Answers({"000 ddns ready\n", "000 login ok\n", "000 modified www.example.jp\nmore\n", "000 bye\n"}),
      ServerTls());
  Define("frennik", "127.0.0.1:" + std::to_string(peer.Port()) + "/?IPADDR: 192.0.2.8",
         "[Response]\r\n1=000 modified\r\n20=300\r\n");
  EXPECT_EQ(Update(), 1);
  EXPECT_EQ(reply_, "000 modified www.example.jp");
  EXPECT_EQ(peer.Received(1), kLogin + kModip + kLogout);
  EXPECT_EQ(peer.TlsFailure(1), "");
}

// How the dialogue ends by the server's answers: the plug-in's result, its reply and what the
// client sent.
TEST_F(Frennik, AnswersDecideTheResult) {
  struct Case {
    const char *name;
    std::vector<std::string> answers;
    std::string query;
    int32_t result;
    std::string reply;
    std::string sent;
    bool hangUp = false;
  } cases[] = {
      {"greeting refused", {"421 busy\n"}, "IPADDR: 192.0.2.8", 0, "421 busy", ""},
      {"login refused",
       {"000 hi\n", "201 bad password\n"},
       "IPADDR: 192.0.2.8",
       0,
       "201 bad password",
       kLogin},
      {"modip refused",
       {"000 hi\n", "000 ok\n", "300 no such host\n", "000 bye\n"},
       "IPADDR: 192.0.2.8",
       0,
       "300 no such host",
       kLogin + kModip + kLogout},
      {"null address",
       {"000 hi\n", "000 ok\n", "000 modified\n", "000 bye\n"},
       "IPADDR: 0.0.0.0",
       0,
       "0.0.0.0",
       kLogin + "MODIP\nHOSTNAME: www\nDOMNAME: example.jp\nIPADDR: 0.0.0.0\n.\n" + kLogout},
      {"greeting not a status line", {"ABC hello\n"}, "IPADDR: 192.0.2.8", 80, "", ""},
      {"answer not a status line",
       {"000 hi\n", "000 ok\n", "hello\n", "000 bye\n"},
       "IPADDR: 192.0.2.8",
       80,
       "",
       kLogin + kModip + kLogout},
      {"modip unanswered", {"000 hi\n", "000 ok\n"}, "IPADDR: 192.0.2.8", 94, "", kLogin + kModip, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Answers(c.answers, c.hangUp), ServerTls());
    EXPECT_EQ(Call(peer.Port(), c.query), c.result);
    EXPECT_EQ(reply_, c.reply);
    EXPECT_EQ(peer.Received(1), c.sent);
  }
}

// Sessions that never reach the dialogue: no connection, result 92.
TEST_F(Frennik, SessionsThatFailBeforeTheGreeting) {
  struct Case {
    const char *name;
    std::string settings;
    PeerTls server;
  } cases[] = {
      {"untrusted server", Settings(Credentials().trusted), ServerTls(false)},
      {"server of another name", Settings(Credentials().trusted), ServerTls(true, false)},
      {"wrong pass phrase", Settings(Credentials().trusted, "nope"), ServerTls()},
      {"no client certificate", Settings(Credentials().noCertificate), ServerTls()},
      {"no credentials file", "", ServerTls()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Install("frennik", c.settings.empty() ? "[Settings]\r\n" : c.settings);
    PeerScript script;
    script.Accept().Send("000 hi\n").Drain();
    ScriptedPeer peer(script, c.server);
    EXPECT_EQ(Call(peer.Port()), 92);
    EXPECT_EQ(reply_, "");
    EXPECT_NE(peer.TlsFailure(1), "");
    EXPECT_EQ(peer.Received(1), "");
  }
}

// As root the credentials come from the program folder alone: a setting that leads out of it
// is not followed, however good the file there (92, as for a file that does not load).
TEST_F(Frennik, AsRootCredentialsOutsideTheFolderAreNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "the rule holds for root";
  const std::string inside = Settings(Credentials().trusted);
  const std::string relative =
      inside.substr(inside.find('=') + 1, inside.find('\r', inside.find('=')) - inside.find('=') - 1);
  for (const std::string &outside :
       {Credentials().trusted,
        "../" + std::filesystem::read_symlink("/proc/self/exe").parent_path().filename().string() + "/" +
            relative}) {
    SCOPED_TRACE(outside);
    Install("frennik",
            "[Settings]\r\nCredentialFile=" + outside + "\r\nPemPassPhrase=" + kPassPhrase + "\r\n");
    ScriptedPeer peer(Answers({"000 ddns ready\n", "000 login ok\n", "000 modified\n", "000 bye\n"}),
                      ServerTls());
    EXPECT_EQ(Call(peer.Port()), 92);
    EXPECT_EQ(reply_, "");
  }
  // The same file named from inside is read.
  Install("frennik", inside);
  ScriptedPeer peer(Answers({"000 ddns ready\n", "000 login ok\n", "000 modified\n", "000 bye\n"}),
                    ServerTls());
  EXPECT_EQ(Call(peer.Port()), 0);
}

TEST_F(Frennik, ServerRefusingTheClientCertificateEndsBeforeTheGreeting) {
  // The server checks the client's certificate after the client has finished its handshake:
  // its refusal arrives in place of the greeting.
  Install("frennik", Settings(Credentials().foreign));
  PeerScript script;
  script.Accept().Send("000 hi\n").Drain();
  ScriptedPeer peer(script, ServerTls());
  EXPECT_EQ(Call(peer.Port()), 94);
  EXPECT_EQ(reply_, "");
  EXPECT_NE(peer.TlsFailure(1), "");
}

TEST_F(Frennik, SilentServerTimesOut) {
  ShortWaits waits(1000);
  PeerScript script;
  script.Accept().Drain();
  ScriptedPeer peer(script, ServerTls());
  EXPECT_EQ(Call(peer.Port()), 94);
  EXPECT_EQ(reply_, "");
  EXPECT_EQ(peer.Received(1), "");
}

// The LOGIN block holds the password only while it is sent: once the session has ended, however
// it ended, no memory of the process holds it.
TEST_F(Frennik, NoCopyOfTheLoginBlockOutlivesTheSession) {
  // Long enough that a text built by concatenation has to grow around it.
  SetField(event_.Password, "Wiped-after-LOGIN-4e7Q-and-long-enough-to-grow-a-text");
  struct Case {
    const char *name;
    std::vector<std::string> answers;
    std::string reply;
  } cases[] = {
      {"update made", {"000 hi\n", "000 ok\n", "000 modified\n", "000 bye\n"}, "000 modified"},
      {"login refused", {"000 hi\n", "201 bad password\n"}, "201 bad password"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Answers(c.answers), ServerTls());
    EXPECT_EQ(Call(peer.Port()), 0);
    EXPECT_EQ(reply_, c.reply);
    EXPECT_FALSE(MemoryHolds("\nPASSWORD: ", FieldText(event_.Password)));
  }
}

// A server that sends its handshake or an answer a piece at a time, each piece well within the
// session's wait, holds the handshake and each answer no longer than twice that wait: the update
// ends with the time-out result, not with the answers that would have come in the end.
TEST_F(Frennik, ATricklingServerCannotHoldTheSession) {
  ShortWaits waits(1000);  // handshake and each answer: 2 seconds at most
  const std::vector<std::string> answers = {"000 hi\n", "000 ok\n", "000 modified\n", "000 bye\n"};
  struct Case {
    const char *name;
    const char *slow;
    int pieces;  // 300 ms apart
    int32_t result;
    const char *reply;
  } cases[] = {
      {"handshake", "handshake", 12, 92, ""},
      {"greeting", "0", 12, 94, ""},
      {"MODIP answer", "2", 12, 94, ""},
      {"login answer within the limit", "1", 3, 0, "000 modified"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TricklingPeer peer(c.slow, 300, c.pieces, answers);
    EXPECT_EQ(Call(peer.Port()), c.result);
    EXPECT_EQ(reply_, c.reply);
  }
}

TEST_F(Frennik, NoServerOrNoOpenSsl) {
  EXPECT_EQ(Call(FreeTcpPort()), 92);
  ScriptedPeer peer(Answers({"421 busy\n"}), ServerTls());
  setenv("VELK_OPENSSL_SSL", "/nonexistent/libssl.so", 1);
  EXPECT_EQ(Call(peer.Port()), 92);
  unsetenv("VELK_OPENSSL_SSL");
  // Nothing was connected: the peer still waits for its first client, which now comes.
  EXPECT_EQ(Call(peer.Port()), 0);
  EXPECT_EQ(reply_, "421 busy");
}

TEST_F(Frennik, FieldsThatWouldBreakTheBlocksAreRefused) {
  const int port = FreeTcpPort();  // a connection attempt would give 92
  struct Case {
    const char *name;
    const char *user;
    const char *host;
    const char *query;
  } cases[] = {{"user with LF", "alice\nPASSWORD: x", "www", "IPADDR: 192.0.2.8"},
               {"host with CR", "alice", "www\r", "IPADDR: 192.0.2.8"},
               {"lone full stop in the query", "alice", "www", "IPADDR: 192.0.2.8\n.\nLOGOUT"},
               {"tab in the query", "alice", "www", "IPADDR:\t192.0.2.8"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetField(event_.User, c.user);
    SetField(event_.Host, c.host);
    EXPECT_EQ(Call(port, c.query), 80);
    EXPECT_EQ(reply_, "");
  }
}

}  // namespace
