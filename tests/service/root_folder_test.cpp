// Who the service runs as: `velk -install` gives a user's folder a service of that user, and a
// `velk -service` started as root runs nothing from a folder anybody else can change.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/evdat.h"
#include "engine/fixedtext.h"
#include "engine/records.h"
#include "platform/file.h"
#include "tests/common/test_events.h"
#include "tests/common/test_util.h"
#include "tests/service/support/service_process.h"

namespace {

// Texts of the program and literals here are Shift-JIS; stderr and the event-log file hold
// UTF-8.

const passwd *Nobody() { return getpwnam("nobody"); }

// Why a test of root's service cannot run here, or "".
std::string Unfit() {
  if (geteuid() != 0) return "needs root to start a root service and to give folders away";
  if (!Nobody()) return "needs the user nobody";
  return "";
}

std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

void CopyFile(const std::string &from, const std::string &to) {
  WriteTestFile(to, ReadTestFile(from));
  chmod(to.c_str(), 0755);
}

// A copy of the program folder (made in `parent`, default $TMPDIR) and, outside it, the files
// of the test backends.
class Folder {
 public:
  explicit Folder(const std::string &parent = "") {
    dir_ = parent.empty() ? std::make_unique<TempDir>() : std::make_unique<TempDir>(parent);
    if (link((ProgramDirForTests() + "/velk").c_str(), Program().c_str()) != 0)
      CopyFile(ProgramDirForTests() + "/velk", Program());
    mkdir(File("plug-in").c_str(), 0755);
    // Copies, not links: tests change their owners and modes.
    if (DIR *d = opendir((ProgramDirForTests() + "/plug-in").c_str())) {
      while (dirent *f = readdir(d))
        if (f->d_name[0] != '.')
          CopyFile(ProgramDirForTests() + "/plug-in/" + f->d_name, File(std::string("plug-in/") + f->d_name));
      closedir(d);
    }
    WriteTestFile(Side("adapters"), "if 2 ethernet eth0\nip 2 192.0.2.50 255.255.255.0\n");
    WriteTestFile(File("velk.ini"), "[Option]\nLog=1\nCheckMode=1\nCheckNotPrivate=0\n");
    mkdir(Side("units").c_str(), 0755);
  }

  std::string Path() const { return dir_->path(); }
  std::string Program() const { return File("velk"); }
  std::string File(const std::string &name) const { return dir_->file(name); }
  std::string Side(const std::string &name) const { return side_.file(name); }

  // Through the program's own writer and loader.
  void WriteEvents(const std::vector<EVENT_DATA> &events) const {
    for (const EVENT_DATA &e : events) EventList.push_back(new EVENT_DATA(e));
    SaveEvents(File("velk.dat"));
    FreeEvents();
  }
  EVENT_DATA Event(size_t index) const {
    LoadEvents(File("velk.dat"));
    EVENT_DATA e{};
    if (index < EventList.size()) e = *EventList[index];
    FreeEvents();
    return e;
  }
  // A start-up program event that writes the user id it ran with to Side("uid").
  void WriteUidEvent() const {
    EVENT_DATA e = NewEvent("uid", 1, 6, 1);
    SetField(e.CommandLine, "/bin/sh -c \"id -u > " + Side("uid") + "\"");
    WriteEvents({e});
  }

  std::vector<std::string> Env() const {
    return {"VELK_EVENTLOG_FILE=" + Side("eventlog"), "VELK_SERVICE_STATUS_FILE=" + Side("status"),
            "VELK_FAKE_ADAPTERS=" + Side("adapters"), "VELK_UNIT_DIR=" + Side("units"),
            "VELK_REGISTRY_DIR=" + Side("registry"),  "VELK_SERVICE_TICK_MS=100"};
  }
  // A service that does not refuse would run on: it is ended after a while (status 124).
  // `prefix` runs it through another program (an unshare, say).
  RunResult Run(const char *param, std::vector<std::string> prefix = {}) const {
    prefix.insert(prefix.end(), {"/usr/bin/timeout", "20", Program()});
    if (*param) prefix.push_back(param);
    return RunProgram(prefix, Env());
  }
  // A copy of the program in place of the link to the build's: its owner may be changed.
  void CopyProgram() const {
    unlink(Program().c_str());
    CopyFile(ProgramDirForTests() + "/velk", Program());
  }

  // The event log's entries as fields: source, type, event id, text.
  std::vector<std::vector<std::string>> EventLog() const {
    std::vector<std::vector<std::string>> entries;
    for (const std::string &line : Split(ReadTestFile(Side("eventlog")), '\n'))
      entries.push_back(Split(line, '\t'));
    return entries;
  }
  bool HasFileFault(const std::string &fileName) const {
    for (const auto &f : EventLog())
      if (f.size() == 4 && f[2] == "80000102" &&
          f[3].find(ToUtf8("ファイルを処理できませんでした")) != std::string::npos &&
          f[3].find(fileName) != std::string::npos)
        return true;
    return false;
  }

 private:
  TempDir side_;
  std::unique_ptr<TempDir> dir_;
};

// The unit's keys as systemd reads them: "[Section]" lines, "Key=Value" with blanks around both
// trimmed, '#' and ';' comment lines; a later assignment of a key replaces an earlier one.
std::map<std::string, std::string> UnitKeys(const std::string &text) {
  const auto trim = [](std::string s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  std::map<std::string, std::string> keys;
  std::string section;
  for (std::string line : Split(text, '\n')) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys[section + "." + trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return keys;
}

std::string PrimaryGroupOf(const passwd *pw) {
  const group *g = getgrgid(pw->pw_gid);
  return g ? g->gr_name : std::to_string(pw->pw_gid);
}

}  // namespace

// The owner's own group, not the folder's; a name systemd would read as a number is written as
// the number (the accounts of that case exist in a mount namespace of the run alone).
TEST(ServiceAccount, InstallRunsTheServiceAsTheOwnerOfTheFolder) {
  if (const std::string why = Unfit(); !why.empty()) GTEST_SKIP() << why;
  TempDir accounts;
  WriteTestFile(accounts.file("passwd"),
                ReadTestFile("/etc/passwd") + "4242:x:4243:4244::/nonexistent:/usr/sbin/nologin\n");
  WriteTestFile(accounts.file("group"), ReadTestFile("/etc/group") + "4040:x:4244:\n");
  const std::vector<std::string> numericAccounts{
      "/usr/bin/unshare",
      "--mount",
      "--propagation",
      "private",
      "/bin/sh",
      "-c",
      "mount --bind \"$0\" /etc/passwd && mount --bind \"$1\" /etc/group && shift && exec \"$@\"",
      accounts.file("passwd"),
      accounts.file("group")};
  struct Case {
    const char *name;
    uid_t owner;  // of the folder, velk.dat and velk.ini; the folder's group is root
    std::vector<std::string> prefix;
    const char *user, *group;
  };
  const Case cases[] = {
      {"a folder of nobody's", Nobody()->pw_uid, {}, "nobody", nullptr},
      {"a folder of root's", 0, {}, "(none)", "(none)"},
      {"a folder of a user named 4242", 4243, numericAccounts, "4243", "4244"},
  };
  for (const Case &c : cases) {
    Folder folder;
    folder.WriteUidEvent();
    for (const std::string &path : {folder.Path(), folder.File("velk.dat"), folder.File("velk.ini")})
      ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0) << c.name;
    const RunResult r = folder.Run("-install", c.prefix);
    EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
    const auto keys = UnitKeys(ReadTestFile(folder.Side("units/Velk.service")));
    EXPECT_EQ(keys.count("Service.ExecStart") ? keys.at("Service.ExecStart") : "",
              "\"" + folder.Program() + "\" -service")
        << c.name;
    EXPECT_EQ(keys.count("Service.User") ? keys.at("Service.User") : "(none)", c.user) << c.name;
    EXPECT_EQ(keys.count("Service.Group") ? keys.at("Service.Group") : "(none)",
              c.group ? c.group : PrimaryGroupOf(Nobody()))
        << c.name;
  }
}

// A folder its root service would refuse, with no single user who owns all of it, gets no unit:
// the reason and the ways out are said instead.
TEST(ServiceAccount, InstallRefusesWhatTheServiceWouldRefuse) {
  if (const std::string why = Unfit(); !why.empty()) GTEST_SKIP() << why;
  TempDir top;
  const std::string home = top.file("home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), Nobody()->pw_uid, Nobody()->pw_gid), 0);
  const auto fix = [](const std::string &user, const std::string &folder) {
    return "The service would refuse to start as root, and no single user other than root owns all of the "
           "folder. Give it to one user (`chown -R " +
           user + ": " + folder + "`), make it writable by root alone (`chmod -R go-w " + folder +
           "`), or move it into a folder only root can write, such as /opt.\n";
  };
  struct Case {
    const char *name;
    std::string parent;
    std::function<std::string(const Folder &)> plant;  // the expected stderr
  };
  const Case cases[] = {
      {"a group-writable folder of root's", "",
       [&](const Folder &f) {
         EXPECT_EQ(chmod(f.Path().c_str(), 0775), 0);
         return f.Path() +
                " is writable by group root; a root service would run that group's commands as root: make it "
                "writable by root alone\n" +
                fix("user", f.Path());
       }},
      {"a folder of root's inside a user's", home,
       [&](const Folder &f) {
         return home +
                " is writable by user nobody; a root service would run that user's commands as root: install "
                "it "
                "with `velk -install`, which runs it as that user, or give the folder to root\n" +
                fix("nobody", f.Path());
       }},
      {"a folder of a user's with a log/ of root's", "",
       [&](const Folder &f) {
         EXPECT_EQ(chown(f.Path().c_str(), Nobody()->pw_uid, 0), 0);
         EXPECT_EQ(mkdir(f.File("log").c_str(), 0755), 0);
         return f.Path() +
                " is writable by user nobody; a root service would run that user's commands as root: install "
                "it "
                "with `velk -install`, which runs it as that user, or give the folder to root\n" +
                fix("nobody", f.Path());
       }},
  };
  for (const Case &c : cases) {
    Folder folder(c.parent);
    const std::string expected = c.plant(folder);
    const RunResult r = folder.Run("-install");
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.err, expected) << c.name;
    EXPECT_FALSE(FileExists(folder.Side("units/Velk.service"))) << c.name;
  }
}

namespace {

// What the files in `dir` are: content, owner and mode, by name.
std::map<std::string, std::string> Snapshot(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const std::string &name : FolderEntries(dir)) {
    struct stat st {};
    if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    files[name] = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " +
                  (S_ISREG(st.st_mode) ? ReadTestFile(dir + "/" + name) : "");
  }
  return files;
}

}  // namespace

// Each case gives the folder one thing that someone besides root can change, now or later
// through a link, and returns the text the service must refuse it with. Nothing runs, and
// nothing in the folder or outside it changes.
TEST(ServiceAccount, RootServiceRefusesAFolderOthersCanChange) {
  if (const std::string why = Unfit(); !why.empty()) GTEST_SKIP() << why;
  const uid_t nobody = Nobody()->pw_uid;
  const auto byUser = [](const std::string &path) {
    return path +
           " is writable by user nobody; a root service would run that user's commands as root: install it "
           "with `velk -install`, which runs it as that user, or give the folder to root";
  };
  const auto byGroup = [](const std::string &path) {
    return path +
           " is writable by group root; a root service would run that group's commands as root: make it "
           "writable by root alone";
  };
  const auto byEveryone = [](const std::string &path) {
    return path +
           " is writable by every user; a root service would run their commands as root: make it writable by "
           "root alone";
  };
  const auto uncheckable = [](const std::string &path, const std::string &error) {
    return path + " cannot be checked (" + error + "); a root service runs only what root alone can change";
  };
  const auto twoNames = [](const std::string &path) {
    return path + " has 2 names; a root service would write through it into a file elsewhere: remove it";
  };
  struct Case {
    const char *name;
    std::function<std::string(const Folder &)> plant;
  };
  TempDir outside;
  // A folder of nobody's outside the program folder, with a file of root's in it.
  const std::string theirs = outside.file("theirs");
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(chown(theirs.c_str(), nobody, nobody), 0);
  const auto rootFileIn = [](const std::string &path, const std::string &text) {
    WriteTestFile(path, text);
    EXPECT_EQ(chmod(path.c_str(), 0644), 0);
    return path;
  };
  const Case cases[] = {
      {"a folder of nobody's",
       [&](const Folder &f) {
         EXPECT_EQ(chown(f.Path().c_str(), nobody, nobody), 0);
         return byUser(f.Path());
       }},
      {"a folder writable by all, sticky",
       [&](const Folder &f) {
         EXPECT_EQ(chmod(f.Path().c_str(), 01777), 0);
         return byEveryone(f.Path());
       }},
      {"the program of nobody's",
       [&](const Folder &f) {
         f.CopyProgram();
         EXPECT_EQ(chown(f.Program().c_str(), nobody, nobody), 0);
         return byUser(f.Program());
       }},
      {"one group-writable plug-in",
       [&](const Folder &f) {
         EXPECT_EQ(chmod(f.File("plug-in/korvu.pll").c_str(), 0775), 0);
         return byGroup(f.File("plug-in/korvu.pll"));
       }},
      {"plug-in/ of nobody's",
       [&](const Folder &f) {
         EXPECT_EQ(chown(f.File("plug-in").c_str(), nobody, nobody), 0);
         return byUser(f.File("plug-in"));
       }},
      {"plug-in/ writable by all, sticky",
       [&](const Folder &f) {
         EXPECT_EQ(chmod(f.File("plug-in").c_str(), 01777), 0);
         return byEveryone(f.File("plug-in"));
       }},
      {"velk.dat of nobody's",
       [&](const Folder &f) {
         EXPECT_EQ(chown(f.File("velk.dat").c_str(), nobody, nobody), 0);
         return byUser(f.File("velk.dat"));
       }},
      {"velk.dat a link to root's file in nobody's folder",
       [&](const Folder &f) {
         const std::string events = theirs + "/velk.dat";
         EXPECT_EQ(rename(f.File("velk.dat").c_str(), events.c_str()), 0);
         EXPECT_EQ(symlink(events.c_str(), f.File("velk.dat").c_str()), 0);
         return byUser(theirs + " (reached through " + f.File("velk.dat") + ")");
       }},
      {"velk.ini writable by all",
       [&](const Folder &f) {
         EXPECT_EQ(chmod(f.File("velk.ini").c_str(), 0666), 0);
         return byEveryone(f.File("velk.ini"));
       }},
      {"ipcheck.dat writable by the group",
       [&](const Folder &f) {
         WriteTestFile(f.File("ipcheck.dat"), "http://127.0.0.1/\n");
         EXPECT_EQ(chmod(f.File("ipcheck.dat").c_str(), 0664), 0);
         return byGroup(f.File("ipcheck.dat"));
       }},
      {"request parameters of nobody's",
       [&](const Folder &f) {
         WriteTestFile(f.File("id000003.prm"), "a=1");
         EXPECT_EQ(chown(f.File("id000003.prm").c_str(), nobody, nobody), 0);
         return byUser(f.File("id000003.prm"));
       }},
      {"a plug-in a link to root's library in nobody's folder",
       [&](const Folder &f) {
         const std::string library = theirs + "/korvu.pll";
         EXPECT_EQ(rename(f.File("plug-in/korvu.pll").c_str(), library.c_str()), 0);
         EXPECT_EQ(symlink(library.c_str(), f.File("plug-in/korvu.pll").c_str()), 0);
         return byUser(theirs + " (reached through " + f.File("plug-in/korvu.pll") + ")");
       }},
      {"root's link to a definition of nobody's",
       [&](const Folder &f) {
         WriteTestFile(outside.file("theirs.plg"), "[Velk]\n");
         EXPECT_EQ(chown(outside.file("theirs.plg").c_str(), nobody, nobody), 0);
         EXPECT_EQ(symlink(outside.file("theirs.plg").c_str(), f.File("plug-in/theirs.plg").c_str()), 0);
         return byUser(outside.file("theirs.plg") + " (reached through " + f.File("plug-in/theirs.plg") +
                       ")");
       }},
      {"root's link to a definition not there yet",
       [&](const Folder &f) {
         EXPECT_EQ(symlink(outside.file("later.plg").c_str(), f.File("plug-in/later.plg").c_str()), 0);
         return uncheckable(
             outside.file("later.plg") + " (reached through " + f.File("plug-in/later.plg") + ")",
             "No such file or directory");
       }},
      {"nobody's link to a plug-in of root's",
       [&](const Folder &f) {
         EXPECT_EQ(symlink(f.File("plug-in/korvu.pll").c_str(), f.File("plug-in/other.pll").c_str()), 0);
         EXPECT_EQ(lchown(f.File("plug-in/other.pll").c_str(), nobody, nobody), 0);
         return byUser(f.File("plug-in/other.pll"));
       }},
      {"a plug-in's settings writable by all",
       [&](const Folder &f) {
         WriteTestFile(f.File("plug-in/frennik.ini"), "[Settings]\r\n");
         EXPECT_EQ(chmod(f.File("plug-in/frennik.ini").c_str(), 0666), 0);
         return byEveryone(f.File("plug-in/frennik.ini"));
       }},
      {"frennik.pem of nobody's",
       [&](const Folder &f) {
         WriteTestFile(f.File("plug-in/frennik.pem"), "");
         EXPECT_EQ(chown(f.File("plug-in/frennik.pem").c_str(), nobody, nobody), 0);
         return byUser(f.File("plug-in/frennik.pem"));
       }},
      {"a CredentialFile outside the folder",
       [&](const Folder &f) {
         WriteTestFile(f.File("plug-in/frennik.ini"),
                       "[Settings]\r\nCredentialFile=" + rootFileIn(outside.file("ca.pem"), "") + "\r\n");
         return f.File("plug-in/frennik.ini") + " names a CredentialFile outside the program folder (" +
                outside.file("ca.pem") +
                "); a root service reads only what is in the folder: name a file in it";
       }},
      {"a CredentialFile that climbs out of the folder",
       [&](const Folder &f) {
         WriteTestFile(f.File("plug-in/frennik.ini"),
                       "[Settings]\r\nCredentialFile=plug-in/../../ca.pem\r\n");
         return f.File("plug-in/frennik.ini") +
                " names a CredentialFile outside the program folder (plug-in/../../ca.pem); a root service "
                "reads "
                "only what is in the folder: name a file in it";
       }},
      {"a CredentialFile of nobody's in the folder",
       [&](const Folder &f) {
         WriteTestFile(f.File("plug-in/frennik.ini"), "[Settings]\r\nCredentialFile=tls/client.pem\r\n");
         EXPECT_EQ(mkdir(f.File("tls").c_str(), 0755), 0);
         WriteTestFile(f.File("tls/client.pem"), "");
         EXPECT_EQ(chown(f.File("tls/client.pem").c_str(), nobody, nobody), 0);
         return byUser(f.File("tls/client.pem"));
       }},
      {"log/ of nobody's",
       [&](const Folder &f) {
         EXPECT_EQ(mkdir(f.File("log").c_str(), 0755), 0);
         EXPECT_EQ(chown(f.File("log").c_str(), nobody, nobody), 0);
         return byUser(f.File("log"));
       }},
      {"a group-writable log/",
       [&](const Folder &f) {
         EXPECT_EQ(mkdir(f.File("log").c_str(), 0775), 0);
         EXPECT_EQ(chmod(f.File("log").c_str(), 0775), 0);
         return byGroup(f.File("log"));
       }},
      {"a log of nobody's",
       [&](const Folder &f) {
         EXPECT_EQ(mkdir(f.File("log").c_str(), 0755), 0);
         WriteTestFile(f.File("log/events.log"), "");
         EXPECT_EQ(chown(f.File("log/events.log").c_str(), nobody, nobody), 0);
         return byUser(f.File("log/events.log"));
       }},
      {"a hard-linked events.log",
       [&](const Folder &f) {
         EXPECT_EQ(mkdir(f.File("log").c_str(), 0755), 0);
         EXPECT_EQ(link(rootFileIn(outside.file("shadow"), "root's own\n").c_str(),
                        f.File("log/events.log").c_str()),
                   0);
         return twoNames(f.File("log/events.log"));
       }},
      {"a hard-linked reply log",
       [&](const Folder &f) {
         EXPECT_EQ(mkdir(f.File("log").c_str(), 0755), 0);
         EXPECT_EQ(link(rootFileIn(outside.file("passwd"), "root's own\n").c_str(),
                        f.File("log/id000001.log").c_str()),
                   0);
         return twoNames(f.File("log/id000001.log"));
       }},
      {"a log/ that cannot be listed",
       [&](const Folder &f) {
         WriteTestFile(f.File("log"), "");
         return uncheckable(f.File("log"), "Not a directory");
       }},
  };
  for (const Case &c : cases) {
    Folder folder;
    folder.WriteUidEvent();
    const std::string expected = c.plant(folder);
    const auto inside = Snapshot(folder.Path()), before = Snapshot(outside.path()),
               theirsBefore = Snapshot(theirs);
    const RunResult r = folder.Run("-service");
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.err, expected + "\n") << c.name;
    const auto log = folder.EventLog();
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0], (std::vector<std::string>{"Velk", "1", "C0000103", expected})) << c.name;
    // Nothing ran and nothing was written.
    EXPECT_FALSE(FileExists(folder.Side("uid"))) << c.name;
    EXPECT_EQ(Snapshot(folder.Path()), inside) << c.name;
    EXPECT_EQ(Snapshot(outside.path()), before) << c.name;
    EXPECT_EQ(Snapshot(theirs), theirsBefore) << c.name;
    // The windowed program started as root refuses it alike, before it loads anything.
    const RunResult windowed = folder.Run("");
    EXPECT_EQ(windowed.exitCode, 1) << c.name;
    EXPECT_EQ(windowed.err, expected + "\n") << c.name;
    for (const std::string &name : FolderEntries(theirs)) unlink((theirs + "/" + name).c_str());
    for (const std::string &name : FolderEntries(outside.path()))
      if (name != "theirs") unlink(outside.file(name).c_str());
  }
}

// What cannot be looked at is refused: here the program's own file, gone while it runs (run
// from a descriptor of the file after its name was removed).
TEST(ServiceAccount, RootServiceRefusesWhenItsProgramCannotBeFound) {
  if (const std::string why = Unfit(); !why.empty()) GTEST_SKIP() << why;
  Folder folder;
  folder.CopyProgram();
  folder.WriteUidEvent();
  const RunResult r = RunProgram({"/usr/bin/timeout", "20", "/usr/bin/python3", "-c",
                                  "import os, sys\n"
                                  "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                  "os.unlink(sys.argv[1])\n"
                                  "os.execve(fd, [sys.argv[1], '-service'], os.environ)\n",
                                  folder.Program()},
                                 folder.Env());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            folder.Program() +
                " (deleted) cannot be checked (No such file or directory); a root service runs only what "
                "root alone can change\n");
  EXPECT_FALSE(FileExists(folder.Side("uid")));
}

// A folder that nobody can move away counts as much as the folder itself.
TEST(ServiceAccount, RootServiceRefusesAFolderInsideAFolderOfAUser) {
  if (const std::string why = Unfit(); !why.empty()) GTEST_SKIP() << why;
  TempDir top;
  // A user's folder with a Japanese name: named in the message as it is.
  const std::string home = top.file(reinterpret_cast<const char *>(u8"太郎"));
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), Nobody()->pw_uid, Nobody()->pw_gid), 0);
  Folder folder(home);
  folder.WriteUidEvent();
  const RunResult r = folder.Run("-service");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind(home + " is writable by user nobody; ", 0), 0u) << r.err;
  EXPECT_FALSE(FileExists(folder.Side("uid")));
  // And -install writes no unit of a service that would refuse so.
  EXPECT_EQ(folder.Run("-install").exitCode, 1);
  EXPECT_FALSE(FileExists(folder.Side("units/Velk.service")));
}

// Only root can change the folder (in the sticky $TMPDIR), root's own link to root's own file
// included: the service runs its events as root, as before.
TEST(ServiceAccount, RootServiceInARootFolderRunsAsBefore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a root service";
  Folder folder;
  folder.WriteUidEvent();
  WriteTestFile(folder.Side("mine.plg"), "[Velk]\nVersion=3.0\n");
  ASSERT_EQ(symlink(folder.Side("mine.plg").c_str(), folder.File("plug-in/mine.plg").c_str()), 0);
  ChildProcess service({folder.Program(), "-service"}, folder.Env());
  ASSERT_TRUE(WaitUntil([&] { return !ReadTestFile(folder.Side("uid")).empty(); }, 20000));
  EXPECT_EQ(ReadTestFile(folder.Side("uid")), "0\n");
  ASSERT_TRUE(WaitUntil([&] { return folder.Event(0).LastResult != -1; }, 20000));
  service.Kill(SIGTERM);
  const int status = service.Wait(20000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
