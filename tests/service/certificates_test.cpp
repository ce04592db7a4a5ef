// The README's certificate set-up, followed as a user follows it: velk -service runs the guide's
// first example, with only its host name changed, against openssl s_server, whose certificate an
// authority made here has signed. The service trusts that authority only through SSL_CERT_FILE
// or SSL_CERT_DIR in its environment. Without either, or under a host name that the certificate
// does not name, nothing reaches the server and the update ends with 92.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "engine/global.h"
#include "engine/records.h"
#include "tests/common/test_events.h"
#include "tests/common/test_util.h"

namespace {

// The request the guide shows for its sample event, as s_server -WWW names the file it serves.
constexpr char kRequestedFile[] = "nic/update?hostname=home.example.net&myip=203.0.113.7&wildcard=OFF";
constexpr char kAnswer[] = "good 203.0.113.7";

bool Shell(const std::string &Command) { return std::system(Command.c_str()) == 0; }

// An authority and a certificate for "localhost" that it signs (made once), and a folder of
// trusted certificates with the authority in it, hashed with the command the README gives.
class Authority {
 public:
  Authority() {
    made_ = Shell("cd '" + dir_.path() +
                  "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Velk test authority'"
                  " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
                  " -keyout ca.key -out ca.pem 2>/dev/null"
                  " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key"
                  " -out server.csr 2>/dev/null && printf 'subjectAltName=DNS:localhost\\n' > san"
                  " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                  " -extfile san -out server.pem 2>/dev/null"
                  " && mkdir certs && cp ca.pem certs/ && openssl rehash certs");
  }
  bool Made() const { return made_; }
  std::string File(const std::string &Name) const { return dir_.file(Name); }

 private:
  TempDir dir_;
  bool made_ = false;
};

const Authority &TestAuthority() {
  static const Authority *authority = new Authority();  // lives for the process
  return *authority;
}

// openssl s_server -WWW on 127.0.0.1 with the authority's certificate for localhost: it serves
// the answer under the requested file's name and writes a line "FILE:<name>" for each one.
class UpdateServer {
 public:
  UpdateServer() : port_(FreeTcpPort()) {
    mkdir(www_.file("nic").c_str(), 0755);
    WriteTestFile(www_.file(kRequestedFile), kAnswer);
    const Authority &ca = TestAuthority();
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c",
        "cd '" + www_.path() + "' && exec openssl s_server -accept 127.0.0.1:" + std::to_string(port_) +
            " -cert '" + ca.File("server.pem") + "' -key '" + ca.File("server.key") + "' -WWW > '" +
            output_.file("out") + "' 2>&1"});
    started_ = WaitForPort(port_, 10000);
  }
  bool Started() const { return started_; }
  int Port() const { return port_; }
  bool Served() const { return ReadTestFile(output_.file("out")).find("FILE:") != std::string::npos; }

 private:
  TempDir www_, output_;
  int port_;
  std::unique_ptr<ChildProcess> process_;
  bool started_ = false;
};

// The guide's fenced example below "<!-- velk-example: Name -->".
std::string GuideExample(const std::string &Name) {
  const std::string guide = ReadTestFile(VELK_GUIDE_PATH);
  const size_t marker = guide.find("<!-- velk-example: " + Name + " -->");
  const size_t body = guide.find("```ini\n", marker);
  const size_t end = guide.find("```\n", body + 7);
  if (marker == std::string::npos || body == std::string::npos || end == std::string::npos) return "";
  return guide.substr(body + 7, end - body - 7);
}

// A program folder with the guide's first example as plug-in/exampledns.plg, its host name
// replaced by Host, and one DNS update for it that runs when the service starts.
class ProgramFolder {
 public:
  explicit ProgramFolder(const std::string &Host) {
    if (link((ProgramDirForTests() + "/velk").c_str(), dir_.file("velk").c_str()) != 0) return;
    mkdir(dir_.file("plug-in").c_str(), 0755);
    std::string example = GuideExample("nic-update");
    const size_t at = example.find("members.example.net");
    if (at == std::string::npos) return;
    example.replace(at, 19, Host);
    WriteTestFile(side_.file("exampledns.utf8.plg"), example);
    if (!Shell("iconv -f UTF-8 -t CP932 '" + side_.file("exampledns.utf8.plg") + "' > '" +
               dir_.file("plug-in/exampledns.plg") + "'"))
      return;
    // Adapter detection over a fake adapter: the test never looks at the real network.
    WriteTestFile(dir_.file("velk.ini"), "[Option]\nCheckMode=1\n");
    WriteTestFile(side_.file("adapters"), "if 2 ethernet eth0\nip 2 192.0.2.50 255.255.255.0\n");
    EVENT_DATA e = NewEvent("example", 0, 6, 3);
    SetField(e.Service, "exampledns");
    SetField(e.Host, "home");
    SetField(e.Domain, "example.net");
    SetField(e.User, "alice");
    SetField(e.Password, "p@ss word&1");
    SetField(e.FixedIP, "203.0.113.7");
    SetField(e.Options, "&wildcard=\nOFF\n\n");
    WriteTestFile(dir_.file("velk.dat"), std::string(reinterpret_cast<const char *>(&e), sizeof e));
    ready_ = true;
  }
  bool Ready() const { return ready_; }

  // Runs velk -service with Trust in its environment until the update has a result, and ends it.
  void RunService(const std::vector<std::string> &Trust) {
    std::vector<std::string> env = {
        "VELK_EVENTLOG_FILE=" + side_.file("eventlog"), "VELK_SERVICE_STATUS_FILE=" + side_.file("status"),
        "VELK_FAKE_ADAPTERS=" + side_.file("adapters"), "VELK_REGISTRY_DIR=" + side_.file("registry"),
        "VELK_SERVICE_TICK_MS=100"};
    env.insert(env.end(), Trust.begin(), Trust.end());
    ChildProcess service({dir_.file("velk"), "-service"}, env);
    EXPECT_TRUE(WaitUntil([&] { return Update().LastResult != -1; }, 30000)) << "no result";
    service.Kill(SIGTERM);
    const int status = service.Wait(20000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // The update as the program loads it from velk.dat.
  EVENT_DATA Update() const {
    LoadEvents(dir_.file("velk.dat"));
    EVENT_DATA e{};
    e.LastResult = -1;
    if (!EventList.empty()) e = *EventList[0];
    FreeEvents();
    return e;
  }

 private:
  TempDir dir_, side_;
  bool ready_ = false;
};

struct TrustCase {
  const char *name;
  bool localhost;                  // the Script URL names the host of the certificate (else 127.0.0.1)
  const char *certFile, *certDir;  // in the authority's folder; nullptr: not set
  int result;
};

void PrintTo(const TrustCase &c, std::ostream *os) { *os << c.name; }

class Certificates : public testing::TestWithParam<TrustCase> {
 protected:
  void SetUp() override {
    // Only what a case sets is in the service's environment.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }
};

TEST_P(Certificates, TrustComesFromTheEnvironmentAndTheNameIsChecked) {
  const TrustCase &c = GetParam();
  ASSERT_TRUE(TestAuthority().Made());
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  ProgramFolder folder((c.localhost ? "localhost:" : "127.0.0.1:") + std::to_string(server.Port()));
  ASSERT_TRUE(folder.Ready());
  std::vector<std::string> trust;
  if (c.certFile) trust.push_back("SSL_CERT_FILE=" + TestAuthority().File(c.certFile));
  if (c.certDir) trust.push_back("SSL_CERT_DIR=" + TestAuthority().File(c.certDir));
  folder.RunService(trust);
  const EVENT_DATA e = folder.Update();
  EXPECT_EQ(+e.LastResult, c.result);
  if (c.result == 1) {
    EXPECT_EQ(std::string(FieldText(e.LastIP)), "203.0.113.7");
    EXPECT_TRUE(server.Served());
  } else {
    EXPECT_FALSE(server.Served()) << "a request reached the server";
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, Certificates,
                         testing::Values(TrustCase{"AuthorityInCertFile", true, "ca.pem", nullptr, 1},
                                         TrustCase{"AuthorityInCertDir", true, nullptr, "certs", 1},
                                         TrustCase{"SystemStoreOnly", true, nullptr, nullptr, 92},
                                         TrustCase{"OtherHostName", false, "ca.pem", nullptr, 92}),
                         [](const testing::TestParamInfo<TrustCase> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
