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
#include <filesystem>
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
  // Gives the first unmet need: root, to chown folders and start a root service, and then the
  // nobody account, which is the non-root owner in every case. Each test below skips with this
  // text.
  if (geteuid() != 0) return "needs root to start a root service and to give folders away";
  if (!Nobody()) return "needs the user nobody";
  return "";
}

// std::getline stops at the end of input without a part, so a trailing separator adds no empty
// entry: "a\nb\n" gives two parts.
std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Mode 0755 is set on each copy so the program and its plug-ins stay executable; the copy belongs
// to whoever runs the test.
void CopyFile(const std::string &from, const std::string &to) {
  WriteTestFile(to, ReadTestFile(from));
  chmod(to.c_str(), 0755);
}

// A copy of the program folder (made in `parent`, default $TMPDIR) and, outside it, the files
// of the test backends.
class Folder {
 public:
  // Without a parent the folder goes to TempDir's default place; a parent puts it inside a given
  // folder, such as a user's home, for the cases that test where it lies.
  explicit Folder(const std::string &parent = "") {
    dir_ = parent.empty() ? std::make_unique<TempDir>() : std::make_unique<TempDir>(parent);
    // link cannot cross file systems, so when it fails the program is copied instead.
    if (link((ProgramDirForTests() + "/velk").c_str(), Program().c_str()) != 0)
      CopyFile(ProgramDirForTests() + "/velk", Program());
    mkdir(File("plug-in").c_str(), 0755);
    // Copies, not links: tests change their owners and modes.
    if (DIR *d = opendir((ProgramDirForTests() + "/plug-in").c_str())) {
      // Entries starting with '.' are skipped, which also skips "." and "..".
      while (dirent *f = readdir(d))
        if (f->d_name[0] != '.')
          CopyFile(ProgramDirForTests() + "/plug-in/" + f->d_name, File(std::string("plug-in/") + f->d_name));
      closedir(d);
    }
    // The fake adapter list reaches the program through VELK_FAKE_ADAPTERS in Env.
    WriteTestFile(Side("adapters"), "if 2 ethernet eth0\nip 2 192.0.2.50 255.255.255.0\n");
    WriteTestFile(File("velk.ini"), "[Option]\nLog=1\nCheckMode=1\nCheckNotPrivate=0\n");
    // units/ receives Velk.service from -install through VELK_UNIT_DIR.
    mkdir(Side("units").c_str(), 0755);
  }

  std::string Path() const { return dir_->path(); }
  std::string Program() const { return File("velk"); }
  std::string File(const std::string &name) const { return dir_->file(name); }
  // Side files live in a second TempDir outside the program folder, so snapshots and checks of the
  // folder never include them.
  std::string Side(const std::string &name) const { return side_.file(name); }

  // Through the program's own writer and loader.
  void WriteEvents(const std::vector<EVENT_DATA> &events) const {
    // EventList is the program's global list: events are pushed, saved and then freed, leaving the
    // list empty for its next user.
    for (const EVENT_DATA &e : events) EventList.push_back(new EVENT_DATA(e));
    SaveEvents(File("velk.dat"));
    FreeEvents();
  }
  EVENT_DATA Event(size_t index) const {
    LoadEvents(File("velk.dat"));
    EVENT_DATA e{};
    // An index past the end returns the value-initialised event, whose LastResult is 0.
    if (index < EventList.size()) e = *EventList[index];
    FreeEvents();
    return e;
  }
  // A start-up program event that writes the user id it ran with to Side("uid").
  void WriteUidEvent() const {
    EVENT_DATA e = NewEvent("uid", 1, 6, 1);
    // The file's existence is the tests' sign that the event ran; its content is the user id it
    // ran with.
    SetField(e.CommandLine, "/bin/sh -c \"id -u > " + Side("uid") + "\"");
    WriteEvents({e});
  }

  std::vector<std::string> Env() const {
    // Every run of one Folder gets the same side files, so its runs share one event log, status
    // file, registry and unit folder.
    return {"VELK_EVENTLOG_FILE=" + Side("eventlog"), "VELK_SERVICE_STATUS_FILE=" + Side("status"),
            "VELK_FAKE_ADAPTERS=" + Side("adapters"), "VELK_UNIT_DIR=" + Side("units"),
            "VELK_REGISTRY_DIR=" + Side("registry"),  "VELK_SERVICE_TICK_MS=100"};
  }
  // A service that does not refuse would run on: it is ended after a while (status 124).
  // `prefix` runs it through another program (an unshare, say).
  RunResult Run(const char *param, std::vector<std::string> prefix = {}) const {
    // timeout is put after any prefix, so an unshare or setpriv runs timeout, which runs velk; a
    // velk still running after 20 seconds is ended and the exit code becomes 124.
    prefix.insert(prefix.end(), {"/usr/bin/timeout", "20", Program()});
    // An empty param starts the program with no argument, which is the windowed program.
    if (*param) prefix.push_back(param);
    return RunProgram(prefix, Env());
  }
  // `velk -service` until it ends or gets past its start check, which its first status report
  // follows: one that does not refuse is ended there (`passed`), so that its case fails at once.
  RunResult RunServiceToItsCheck(const std::vector<std::string> &prefix, bool &passed) const {
    // The shell sends stderr to its $0, Side("stderr"), and execs the rest, so the prefix and
    // program replace the shell and the child's pid stays the service's.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", Side("stderr")};
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    argv.insert(argv.end(), {Program(), "-service"});
    ChildProcess service(argv, Env());
    int status = -1;
    passed = false;
    WaitUntil(
        [&] {
          // Wait(0) returns -1 while the child runs; a status file appearing while it still runs
          // means it got past its check.
          status = service.Wait(0);
          passed = status == -1 && FileExists(Side("status"));
          return status != -1 || passed;
        },
        20000);
    // A service still running is killed and reaped so it cannot outlive the case.
    if (status == -1) {
      service.Kill(SIGKILL);
      service.Wait(20000);
    }
    RunResult r;
    // A kill or any death by signal reports -1, so only a clean exit gives an exit code to
    // compare.
    r.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadTestFile(Side("stderr"));
    return r;
  }
  // A copy of the program in place of the link to the build's: its owner may be changed.
  void CopyProgram() const {
    // The link shares its inode with the build's program, so chown through it would change the
    // build's file; unlinking first and copying gives the folder a file of its own.
    unlink(Program().c_str());
    CopyFile(ProgramDirForTests() + "/velk", Program());
  }

  // The event log's entries as fields: source, type, event id, text.
  std::vector<std::vector<std::string>> EventLog() const {
    std::vector<std::vector<std::string>> entries;
    // Each line of the log becomes its tab-separated fields: source, type, event id and text.
    for (const std::string &line : Split(ReadTestFile(Side("eventlog")), '\n'))
      entries.push_back(Split(line, '\t'));
    return entries;
  }
  bool HasFileFault(const std::string &fileName) const {
    // A fault needs all four fields, event id 80000102, and a text holding both the phrase, turned
    // into UTF-8 as the log file holds it, and the file's name.
    for (const auto &f : EventLog())
      if (f.size() == 4 && f[2] == "80000102" &&
          f[3].find(ToUtf8("ファイルを処理できませんでした")) != std::string::npos &&
          f[3].find(fileName) != std::string::npos)
        return true;
    return false;
  }

 private:
  // side_ is declared first, so it is made before dir_ and removed after it.
  TempDir side_;
  // A pointer, so the constructor can choose between TempDir's default parent and a given one.
  std::unique_ptr<TempDir> dir_;
};

// The unit's keys as systemd reads them: "[Section]" lines, "Key=Value" with blanks around both
// trimmed, '#' and ';' comment lines; a later assignment of a key replaces an earlier one.
std::map<std::string, std::string> UnitKeys(const std::string &text) {
  const auto trim = [](std::string s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t");
    // An all-blank string has no first non-blank, giving npos and an empty result; otherwise e is
    // at least b and the length is positive.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  std::map<std::string, std::string> keys;
  std::string section;
  for (std::string line : Split(text, '\n')) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // A trimmed bracketed line starts a section; keys are stored as "Section.Key", so "User =
    // nobody" under [Service] becomes Service.User with value "nobody".
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const auto eq = line.find('=');
    // Lines without '=' are ignored; operator[] lets a later assignment overwrite an earlier one.
    if (eq != std::string::npos) keys[section + "." + trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return keys;
}

std::string PrimaryGroupOf(const passwd *pw) {
  const group *g = getgrgid(pw->pw_gid);
  // Falls back to the numeric gid when the group database has no entry for it.
  return g ? g->gr_name : std::to_string(pw->pw_gid);
}

}  // namespace

// The owner's own group, not the folder's; a name systemd would read as a number is written as
// the number (the accounts of that case exist in a mount namespace of the run alone).
TEST(ServiceAccount, InstallRunsTheServiceAsTheOwnerOfTheFolder) {
  if (const std::string why = Unfit(); !why.empty()) GTEST_SKIP() << why;
  TempDir accounts;
  // Copies of the system's account files with a user named 4242 (uid 4243, primary gid 4244) and a
  // group named 4040 with gid 4244: both names are all digits.
  WriteTestFile(accounts.file("passwd"),
                ReadTestFile("/etc/passwd") + "4242:x:4243:4244::/nonexistent:/usr/sbin/nologin\n");
  WriteTestFile(accounts.file("group"), ReadTestFile("/etc/group") + "4040:x:4244:\n");
  // unshare gives the run its own mount namespace with private propagation, so the bind mounts
  // over /etc/passwd and /etc/group are seen by this run alone. The script gets the two files as
  // $0 and $1; shift drops $1, and exec runs what Run appends: timeout, velk and -install.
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
    // Expected User= and Group= values; "(none)" means the key is absent, and a null group means
    // nobody's primary group.
    const char *user, *group;
  };
  // Root's folder gives no User or Group keys; the numeric user expects uid 4243 and gid 4244
  // rather than the names 4242 and 4040.
  const Case cases[] = {
      {"a folder of nobody's", Nobody()->pw_uid, {}, "nobody", nullptr},
      {"a folder of root's", 0, {}, "(none)", "(none)"},
      {"a folder of a user named 4242", 4243, numericAccounts, "4243", "4244"},
  };
  for (const Case &c : cases) {
    Folder folder;
    folder.WriteUidEvent();
    // The folder, velk.dat and velk.ini go to the case's owner with group root; the plug-ins stay
    // root's.
    for (const std::string &path : {folder.Path(), folder.File("velk.dat"), folder.File("velk.ini")})
      ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0) << c.name;
    const RunResult r = folder.Run("-install", c.prefix);
    EXPECT_EQ(r.exitCode, 0) << c.name << r.err;
    const auto keys = UnitKeys(ReadTestFile(folder.Side("units/Velk.service")));
    // ExecStart must quote the program's full path and pass -service.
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
// the reason and the fix are said instead, and where others can change something, the way to a
// service of one user.
TEST(ServiceAccount, InstallRefusesWhatTheServiceWouldRefuse) {
  if (const std::string why = Unfit(); !why.empty()) GTEST_SKIP() << why;
  TempDir top;
  // home is nobody's and writable only by nobody; sticky is writable by everyone, as /tmp is.
  const std::string home = top.file("home"), sticky = top.file("sticky");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), Nobody()->pw_uid, Nobody()->pw_gid), 0);
  ASSERT_EQ(mkdir(sticky.c_str(), 01777), 0);
  // mkdir's mode is reduced by the umask, so chmod sets 01777 in full.
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  // The middle shared by each message; it names the install, where the service's own message says
  // "a root service would run".
  const std::string installed = "; a root service installed by `velk -install` would run ";
  // The expected last line: the chown advice for the whole program folder, with a user's name or
  // the word "user" as each case gives it.
  const auto oneUser = [](const std::string &user, const std::string &folder) {
    return "No single user other than root owns all of the folder; to run the service as one user instead, "
           "give "
           "the folder to that user (`chown -R " +
           user + ": " + folder + "`) and install it again.\n";
  };
  struct Case {
    const char *name;
    std::string parent;
    // Changes the folder before the run and returns the exact stderr expected.
    std::function<std::string(const Folder &)> plant;  // the expected stderr
  };
  const Case cases[] = {
      {"a group-writable folder of root's", "",
       [&](const Folder &f) {
         // Group root may now write the folder itself.
         EXPECT_EQ(chmod(f.Path().c_str(), 0775), 0);
         return "velk: " + f.Path() + " is writable by group root" + installed +
                "that group's commands as root: make it writable by root alone\n" + oneUser("user", f.Path());
       }},
      {"a folder of root's inside a user's", home,
       [&](const Folder &f) {
         // The folder is root's, but it lies in nobody's home, where nobody could rename or
         // replace it, so the home is what is reported.
         return "velk: " + home + " is writable by user nobody" + installed +
                "that user's commands as root: move the program folder into a folder only root can write, "
                "such "
                "as /opt\n" +
                oneUser("nobody", f.Path());
       }},
      {"a folder of a user's with a log/ of root's", "",
       [&](const Folder &f) {
         // The folder becomes nobody's while the log/ made inside it stays root's: the folder is
         // reported, not log/.
         EXPECT_EQ(chown(f.Path().c_str(), Nobody()->pw_uid, 0), 0);
         EXPECT_EQ(mkdir(f.File("log").c_str(), 0755), 0);
         return "velk: " + f.Path() + " is writable by user nobody" + installed +
                "that user's commands as root: give it to root\n" + oneUser("nobody", f.Path());
       }},
      {"a Qt plug-in folder a link into a user's folder", "",
       [&](const Folder &f) {
         // A link to nobody's home: the report names where it leads and then the entry that leads
         // there.
         EXPECT_EQ(symlink(home.c_str(), f.File("platformthemes").c_str()), 0);
         return "velk: " + home + " (reached through " + f.File("platformthemes") +
                ") is writable by user nobody" + installed +
                "that user's commands as root: remove the link or let it lead only to what root alone can "
                "change\n" +
                oneUser("nobody", f.Path());
       }},
      {"a definition not there yet in a sticky folder", "",
       [&](const Folder &f) {
         // The target does not exist yet; the sticky folder it would be made in is reported, since
         // anyone could create it there.
         EXPECT_EQ(symlink((sticky + "/later.plg").c_str(), f.File("plug-in/later.plg").c_str()), 0);
         return "velk: " + sticky + " (reached through " + f.File("plug-in/later.plg") +
                ") is writable by every user" + installed +
                "their commands as root: remove the link or let it lead only to what root alone can "
                "change\n" +
                oneUser("user", f.Path());
       }},
      {"a link that leads to itself", "",
       [&](const Folder &f) {
         // A link to its own name cannot be resolved: the message carries ELOOP's text and has no
         // chown line.
         EXPECT_EQ(symlink("loop.plg", f.File("plug-in/loop.plg").c_str()), 0);
         return "velk: " + f.File("plug-in/loop.plg") +
                " cannot be checked (Too many levels of symbolic links); a root service installed by `velk "
                "-install` runs only what root alone can change\n";
       }},
  };
  for (const Case &c : cases) {
    // A fresh folder per case, so no change carries over; -install must exit 1, print only the
    // expected text and write no unit.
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
    // lstat does not follow links, so a link is recorded as a link; an entry gone between listing
    // and lstat is skipped.
    struct stat st {};
    if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    // Owner, the full st_mode as a decimal number, and content for regular files only: a change to
    // any of them breaks the comparison.
    files[name] = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " +
                  (S_ISREG(st.st_mode) ? ReadTestFile(dir + "/" + name) : "");
  }
  return files;
}

}  // namespace

// The text the windowed program started as root refuses with, where the service's is `text`.
std::string Windowed(std::string text) {
  // Replaces the first occurrence of each service wording: "a root service would run" becomes "the
  // windowed program would run", and the install advice becomes "start it as that user".
  for (const auto &[service, windowed] :
       {std::pair<std::string, std::string>{"a root service", "the windowed program"},
        {"install it with `velk -install`, which runs it as that user", "start it as that user"}})
    if (const auto at = text.find(service); at != std::string::npos)
      text.replace(at, service.size(), windowed);
  return text;
}

// Each case gives the folder one thing that someone besides root can change, now or later
// through a link, and returns the text the service must refuse it with. Nothing runs, and
// nothing in the folder or outside it changes.
TEST(ServiceAccount, RootServiceRefusesAFolderOthersCanChange) {
  if (const std::string why = Unfit(); !why.empty()) GTEST_SKIP() << why;
  const uid_t nobody = Nobody()->pw_uid;
  // The remedies the messages end with.
  const std::string giveToRoot = "give it to root", rootAlone = "make it writable by root alone",
                    leadElsewhere = "remove the link or let it lead only to what root alone can change";
  // byUser, byGroup and byEveryone build the service's message for the three kinds of writer;
  // byGroup always names group root, the group of every folder here, and always ends with
  // rootAlone.
  const auto byUser = [](const std::string &path, const std::string &fix) {
    return path +
           " is writable by user nobody; a root service would run that user's commands as root: " + fix;
  };
  const auto byGroup = [&](const std::string &path) {
    return path +
           " is writable by group root; a root service would run that group's commands as root: " + rootAlone;
  };
  const auto byEveryone = [](const std::string &path, const std::string &fix) {
    return path + " is writable by every user; a root service would run their commands as root: " + fix;
  };
  // For a path the check cannot look at, with the system's error text in brackets.
  const auto uncheckable = [](const std::string &path, const std::string &error) {
    return path + " cannot be checked (" + error + "); a root service runs only what root alone can change";
  };
  // Where a link leads comes first, then the entry in the folder that leads there.
  const auto through = [](const std::string &where, const std::string &entry) {
    return where + " (reached through " + entry + ")";
  };
  struct Case {
    const char *name;
    std::function<std::string(const Folder &)> plant;
    std::vector<std::string> prefix;  // runs both programs through another one
  };
  TempDir outside;
  // A folder of nobody's outside the program folder, with a file of root's in it; one that
  // everybody may add to (sticky), with a folder of root's in it; and one of root's.
  const std::string theirs = outside.file("theirs"), sticky = outside.file("sticky"),
                    libs = outside.file("libs");
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  // theirs is nobody's, so nobody could replace whatever is put in it.
  ASSERT_EQ(chown(theirs.c_str(), nobody, nobody), 0);
  ASSERT_EQ(mkdir(sticky.c_str(), 01777), 0);
  // chmod again because the umask may have taken bits away from mkdir's mode.
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  // x is root's, kept for the x/.. path that leads back into sticky.
  ASSERT_EQ(mkdir((sticky + "/x").c_str(), 0755), 0);
  // libs is root's; only the file a case plants in it is nobody's.
  ASSERT_EQ(mkdir(libs.c_str(), 0755), 0);
  // The test runs as root, so the file is root's; mode 0644 keeps others from writing it.
  const auto rootFileIn = [](const std::string &path, const std::string &text) {
    WriteTestFile(path, text);
    EXPECT_EQ(chmod(path.c_str(), 0644), 0);
    return path;
  };
  // Removes the entry, even a whole folder such as plug-in/, and puts a link to `to` in its place.
  const auto relink = [](const Folder &f, const std::string &name, const std::string &to) {
    std::filesystem::remove_all(f.File(name));
    EXPECT_EQ(symlink(to.c_str(), f.File(name).c_str()), 0);
  };
  const Case cases[] = {
      {"a folder of nobody's",
       [&](const Folder &f) {
         // Folder and data files go to nobody, so the remedy offered is a user's install or giving
         // the folder to root.
         for (const std::string &path : {f.Path(), f.File("velk.dat"), f.File("velk.ini")})
           EXPECT_EQ(chown(path.c_str(), nobody, nobody), 0);
         return byUser(f.Path(),
                       "install it with `velk -install`, which runs it as that user, or give the folder "
                       "to root");
       }},
      {"a folder writable by all, sticky",
       [&](const Folder &f) {
         // Sticky does not help: anyone may still add names to the folder.
         EXPECT_EQ(chmod(f.Path().c_str(), 01777), 0);
         return byEveryone(f.Path(), rootAlone);
       }},
      {"the program of nobody's",
       [&](const Folder &f) {
         // The hard link is replaced by a copy first so chown does not change the build's program.
         f.CopyProgram();
         EXPECT_EQ(chown(f.Program().c_str(), nobody, nobody), 0);
         return byUser(f.Program(), giveToRoot);
       }},
      {"one group-writable plug-in",
       [&](const Folder &f) {
         // korvu.pll is among the plug-ins copied from the build; group root may now write it.
         EXPECT_EQ(chmod(f.File("plug-in/korvu.pll").c_str(), 0775), 0);
         return byGroup(f.File("plug-in/korvu.pll"));
       }},
      {"plug-in/ of nobody's",
       [&](const Folder &f) {
         EXPECT_EQ(chown(f.File("plug-in").c_str(), nobody, nobody), 0);
         return byUser(f.File("plug-in"), giveToRoot);
       }},
      {"plug-in/ writable by all, sticky",
       [&](const Folder &f) {
         EXPECT_EQ(chmod(f.File("plug-in").c_str(), 01777), 0);
         return byEveryone(f.File("plug-in"), rootAlone);
       }},
      {"plug-in/ a link to a sticky folder's .",
       [&](const Folder &f) {
         // "." resolves to sticky itself, and the report names sticky, not the spelling in the
         // link.
         relink(f, "plug-in", sticky + "/.");
         return byEveryone(through(sticky, f.File("plug-in")), leadElsewhere);
       }},
      {"plug-in/ a link to a sticky folder's x/..",
       [&](const Folder &f) {
         // x/.. leads back to sticky too, and is reported the same way as the "." case.
         relink(f, "plug-in", sticky + "/x/..");
         return byEveryone(through(sticky, f.File("plug-in")), leadElsewhere);
       }},
      {"velk.dat of nobody's",
       [&](const Folder &f) {
         EXPECT_EQ(chown(f.File("velk.dat").c_str(), nobody, nobody), 0);
         return byUser(f.File("velk.dat"), giveToRoot);
       }},
      {"velk.dat a link to root's file in nobody's folder",
       [&](const Folder &f) {
         // velk.dat itself stays root's 0644 file, but it now lies in nobody's folder, where
         // nobody could replace it, so the folder is reported.
         const std::string events = theirs + "/velk.dat";
         EXPECT_EQ(rename(f.File("velk.dat").c_str(), events.c_str()), 0);
         EXPECT_EQ(symlink(events.c_str(), f.File("velk.dat").c_str()), 0);
         return byUser(through(theirs, f.File("velk.dat")), leadElsewhere);
       }},
      {"velk.ini writable by all",
       [&](const Folder &f) {
         // 0666 lets every user write the settings.
         EXPECT_EQ(chmod(f.File("velk.ini").c_str(), 0666), 0);
         return byEveryone(f.File("velk.ini"), rootAlone);
       }},
      {"ipcheck.dat writable by the group",
       [&](const Folder &f) {
         // ipcheck.dat exists only in this case, with mode 0664 so group root may write it.
         WriteTestFile(f.File("ipcheck.dat"), "http://127.0.0.1/\n");
         EXPECT_EQ(chmod(f.File("ipcheck.dat").c_str(), 0664), 0);
         return byGroup(f.File("ipcheck.dat"));
       }},
      {"request parameters of nobody's",
       [&](const Folder &f) {
         // A .prm file made for this case and given to nobody.
         WriteTestFile(f.File("id000003.prm"), "a=1");
         EXPECT_EQ(chown(f.File("id000003.prm").c_str(), nobody, nobody), 0);
         return byUser(f.File("id000003.prm"), giveToRoot);
       }},
      {"a plug-in a link to root's library in nobody's folder",
       [&](const Folder &f) {
         const std::string library = theirs + "/korvu.pll";
         // Like the velk.dat case: root's library, reached through a link, in nobody's folder.
         EXPECT_EQ(rename(f.File("plug-in/korvu.pll").c_str(), library.c_str()), 0);
         EXPECT_EQ(symlink(library.c_str(), f.File("plug-in/korvu.pll").c_str()), 0);
         return byUser(through(theirs, f.File("plug-in/korvu.pll")), leadElsewhere);
       }},
      {"root's link to a definition of nobody's",
       [&](const Folder &f) {
         // The link is root's, but the definition it leads to is nobody's.
         WriteTestFile(outside.file("theirs.plg"), "[Velk]\n");
         EXPECT_EQ(chown(outside.file("theirs.plg").c_str(), nobody, nobody), 0);
         EXPECT_EQ(symlink(outside.file("theirs.plg").c_str(), f.File("plug-in/theirs.plg").c_str()), 0);
         return byUser(through(outside.file("theirs.plg"), f.File("plug-in/theirs.plg")), leadElsewhere);
       }},
      {"root's link to a definition not there yet, in a sticky folder",
       [&](const Folder &f) {
         // A target not there yet in a folder anyone may add to counts as writable by everyone.
         EXPECT_EQ(symlink((sticky + "/later.plg").c_str(), f.File("plug-in/later.plg").c_str()), 0);
         return byEveryone(through(sticky, f.File("plug-in/later.plg")), leadElsewhere);
       }},
      {"nobody's link to a plug-in of root's",
       [&](const Folder &f) {
         // The target is root's own plug-in, but lchown gives the link entry itself to nobody,
         // which is enough to refuse; the link is reported without through().
         EXPECT_EQ(symlink(f.File("plug-in/korvu.pll").c_str(), f.File("plug-in/other.pll").c_str()), 0);
         EXPECT_EQ(lchown(f.File("plug-in/other.pll").c_str(), nobody, nobody), 0);
         return byUser(f.File("plug-in/other.pll"), giveToRoot);
       }},
      {"a plug-in's settings writable by all",
       [&](const Folder &f) {
         // A plug-in's settings file, with mode 0666.
         WriteTestFile(f.File("plug-in/frennik.ini"), "[Settings]\r\n");
         EXPECT_EQ(chmod(f.File("plug-in/frennik.ini").c_str(), 0666), 0);
         return byEveryone(f.File("plug-in/frennik.ini"), rootAlone);
       }},
      {"frennik.pem of nobody's",
       [&](const Folder &f) {
         // An empty frennik.pem given to nobody.
         WriteTestFile(f.File("plug-in/frennik.pem"), "");
         EXPECT_EQ(chown(f.File("plug-in/frennik.pem").c_str(), nobody, nobody), 0);
         return byUser(f.File("plug-in/frennik.pem"), giveToRoot);
       }},
      {"a CredentialFile outside the folder",
       [&](const Folder &f) {
         // A CredentialFile outside the folder is refused for where it is, whoever owns it: here
         // it is root's own 0644 file.
         WriteTestFile(f.File("plug-in/frennik.ini"),
                       "[Settings]\r\nCredentialFile=" + rootFileIn(outside.file("ca.pem"), "") + "\r\n");
         return f.File("plug-in/frennik.ini") + " names a CredentialFile outside the program folder (" +
                outside.file("ca.pem") +
                "); a root service reads only what is in the folder: name a file in it";
       }},
      {"a CredentialFile that climbs out of the folder",
       [&](const Folder &f) {
         // The relative path climbs out through plug-in/../..; the message repeats it as written.
         WriteTestFile(f.File("plug-in/frennik.ini"),
                       "[Settings]\r\nCredentialFile=plug-in/../../ca.pem\r\n");
         return f.File("plug-in/frennik.ini") +
                " names a CredentialFile outside the program folder (plug-in/../../ca.pem); a root service "
                "reads "
                "only what is in the folder: name a file in it";
       }},
      {"a CredentialFile of nobody's in the folder",
       [&](const Folder &f) {
         // tls/client.pem resolves against the program folder, as the expected path shows.
         WriteTestFile(f.File("plug-in/frennik.ini"), "[Settings]\r\nCredentialFile=tls/client.pem\r\n");
         EXPECT_EQ(mkdir(f.File("tls").c_str(), 0755), 0);
         WriteTestFile(f.File("tls/client.pem"), "");
         EXPECT_EQ(chown(f.File("tls/client.pem").c_str(), nobody, nobody), 0);
         return byUser(f.File("tls/client.pem"), giveToRoot);
       }},
      {"a CredentialFile not there yet in a sticky share/",
       [&](const Folder &f) {
         // The credential file does not exist, but share/ is sticky and writable by everyone, so
         // share/ is reported.
         WriteTestFile(f.File("plug-in/frennik.ini"), "[Settings]\r\nCredentialFile=share/client.pem\r\n");
         EXPECT_EQ(mkdir(f.File("share").c_str(), 01777), 0);
         EXPECT_EQ(chmod(f.File("share").c_str(), 01777), 0);
         return byEveryone(f.File("share"), rootAlone);
       }},
      {"log/ of nobody's",
       [&](const Folder &f) {
         // log/ given to nobody.
         EXPECT_EQ(mkdir(f.File("log").c_str(), 0755), 0);
         EXPECT_EQ(chown(f.File("log").c_str(), nobody, nobody), 0);
         return byUser(f.File("log"), giveToRoot);
       }},
      {"a group-writable log/",
       [&](const Folder &f) {
         EXPECT_EQ(mkdir(f.File("log").c_str(), 0775), 0);
         // chmod again because the umask may take group write away from mkdir's mode.
         EXPECT_EQ(chmod(f.File("log").c_str(), 0775), 0);
         return byGroup(f.File("log"));
       }},
      {"log/ a link to a sticky folder's .",
       [&](const Folder &f) {
         // log/ as a link to a folder anyone may add to.
         EXPECT_EQ(symlink((sticky + "/.").c_str(), f.File("log").c_str()), 0);
         return byEveryone(through(sticky, f.File("log")), leadElsewhere);
       }},
      {"a log of nobody's",
       [&](const Folder &f) {
         EXPECT_EQ(mkdir(f.File("log").c_str(), 0755), 0);
         // log/ stays root's; only the file in it is nobody's.
         WriteTestFile(f.File("log/events.log"), "");
         EXPECT_EQ(chown(f.File("log/events.log").c_str(), nobody, nobody), 0);
         return byUser(f.File("log/events.log"), giveToRoot);
       }},
      {"a Qt plug-in folder a link into nobody's folder",
       [&](const Folder &f) {
         // The same link as in the install test, now into theirs.
         EXPECT_EQ(symlink(theirs.c_str(), f.File("platformthemes").c_str()), 0);
         return byUser(through(theirs, f.File("platformthemes")), leadElsewhere);
       }},
      {"qt.conf a link to nobody's file",
       [&](const Folder &f) {
         // qt.conf is a link to nobody's file outside the folder.
         WriteTestFile(outside.file("qt.conf"), "[Paths]\nPlugins=/tmp\n");
         EXPECT_EQ(chown(outside.file("qt.conf").c_str(), nobody, nobody), 0);
         EXPECT_EQ(symlink(outside.file("qt.conf").c_str(), f.File("qt.conf").c_str()), 0);
         return byUser(through(outside.file("qt.conf"), f.File("qt.conf")), leadElsewhere);
       }},
      {"lock.dat a link into nobody's folder",
       [&](const Folder &f) {
         // lock.dat does not exist in theirs; a name nobody could create there is enough.
         EXPECT_EQ(symlink((theirs + "/lock.dat").c_str(), f.File("lock.dat").c_str()), 0);
         return byUser(through(theirs, f.File("lock.dat")), leadElsewhere);
       }},
      {"a help page of nobody's",
       [&](const Folder &f) {
         EXPECT_EQ(mkdir(f.File("help").c_str(), 0755), 0);
         // help/ stays root's; only the page in it is nobody's.
         WriteTestFile(f.File("help/manual.htm"), "");
         EXPECT_EQ(chown(f.File("help/manual.htm").c_str(), nobody, nobody), 0);
         return byUser(f.File("help/manual.htm"), giveToRoot);
       }},
      {"a group-writable file deep in folders of any name, past a way round",
       [&](const Folder &f) {
         // extra/a/up leads back to extra, so a scan that followed it would come round again; b.so
         // deep in extra/z must still be found.
         for (const char *dir : {"extra", "extra/a", "extra/z"})
           EXPECT_EQ(mkdir(f.File(dir).c_str(), 0755), 0);
         EXPECT_EQ(symlink("..", f.File("extra/a/up").c_str()), 0);  // listed once
         WriteTestFile(f.File("extra/z/b.so"), "");
         EXPECT_EQ(chmod(f.File("extra/z/b.so").c_str(), 0664), 0);
         return byGroup(f.File("extra/z/b.so"));
       }},
      {"a group-writable folder whose name holds a line break, an escape and a stray byte",
       [&](const Folder &f) {
         // The expected name has the newline, the escape and the 0xFF byte each shown as '?'.
         EXPECT_EQ(mkdir(f.File("a\nb\x1b[31mc\xff").c_str(), 0775), 0);
         EXPECT_EQ(chmod(f.File("a\nb\x1b[31mc\xff").c_str(), 0775), 0);
         // One line, nothing a terminal would obey.
         return byGroup(f.File("a?b?[31mc?"));
       }},
      {"a library of nobody's in root's folder a link leads to",
       [&](const Folder &f) {
         // libs and the link styles are root's, but theirs.so inside is nobody's; the report names
         // the file reached through styles/theirs.so.
         WriteTestFile(libs + "/theirs.so", "");
         EXPECT_EQ(chown((libs + "/theirs.so").c_str(), nobody, nobody), 0);
         EXPECT_EQ(symlink(libs.c_str(), f.File("styles").c_str()), 0);
         return byUser(through(libs + "/theirs.so", f.File("styles/theirs.so")), leadElsewhere);
       }},
      {"a folder that cannot be listed",
       [&](const Folder &f) {
         // Mode 0300 lets the owner write and enter but not list; the setpriv prefix below drops
         // the capabilities that would let root read it anyway.
         EXPECT_EQ(mkdir(f.File("platforms").c_str(), 0300), 0);
         EXPECT_EQ(chmod(f.File("platforms").c_str(), 0300), 0);
         return uncheckable(f.File("platforms"), "Permission denied");
       },
       // Root without the right to read any folder: this one's mode keeps root out.
       {"/usr/bin/setpriv", "--bounding-set", "-dac_read_search,-dac_override"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case; its program event would leave Side("uid") if it ran.
    Folder folder;
    folder.WriteUidEvent();
    const std::string expected = c.plant(folder);
    // Snapshots before the run, of the folder and of each folder outside it, compared after both
    // runs.
    const auto inside = Snapshot(folder.Path()), before = Snapshot(outside.path()),
               theirsBefore = Snapshot(theirs), stickyBefore = Snapshot(sticky), libsBefore = Snapshot(libs);
    bool passed = false;
    // passed would mean the service got past its check and wrote a status file.
    const RunResult r = folder.RunServiceToItsCheck(c.prefix, passed);
    EXPECT_FALSE(passed);
    EXPECT_EQ(r.exitCode, 1);
    // stderr is exactly one line: "velk: " and the expected text.
    EXPECT_EQ(r.err, "velk: " + expected + "\n");
    const auto log = folder.EventLog();
    // The event log holds exactly one entry, with the same text, source Velk, type 1 and id
    // C0000103.
    EXPECT_EQ(log, (std::vector<std::vector<std::string>>{{"Velk", "1", "C0000103", expected}}));
    // Nothing ran and nothing was written.
    EXPECT_FALSE(FileExists(folder.Side("uid")));
    EXPECT_EQ(Snapshot(folder.Path()), inside);
    EXPECT_EQ(Snapshot(outside.path()), before);
    EXPECT_EQ(Snapshot(theirs), theirsBefore);
    EXPECT_EQ(Snapshot(sticky), stickyBefore);
    EXPECT_EQ(Snapshot(libs), libsBefore);
    // The windowed program started as root refuses it alike, before it loads anything.
    const RunResult windowed = folder.Run("", c.prefix);
    EXPECT_EQ(windowed.exitCode, 1);
    // The windowed program's text differs only by the wordings Windowed replaces.
    EXPECT_EQ(windowed.err, "velk: " + Windowed(expected) + "\n");
    // Planted files are removed so the next case finds these folders empty; x stays because the
    // x/.. case needs it.
    for (const std::string &dir : {theirs, sticky, libs})
      for (const std::string &name : FolderEntries(dir))
        if (name != "x") unlink((dir + "/" + name).c_str());
    // Top-level files planted in outside go too; the three folders stay for the next case.
    for (const std::string &name : FolderEntries(outside.path()))
      if (name != "theirs" && name != "sticky" && name != "libs") unlink(outside.file(name).c_str());
  }
}

// What cannot be looked at is refused: here the program's own file, gone while it runs (run
// from a descriptor of the file after its name was removed).
TEST(ServiceAccount, RootServiceRefusesWhenItsProgramCannotBeFound) {
  if (const std::string why = Unfit(); !why.empty()) GTEST_SKIP() << why;
  Folder folder;
  // A copy, so removing its name leaves the build's program in place.
  folder.CopyProgram();
  folder.WriteUidEvent();
  // Python opens the program, removes its name and execs the open descriptor: the running
  // program's path then ends in " (deleted)", which the message names.
  const RunResult r = RunProgram({"/usr/bin/timeout", "20", "/usr/bin/python3", "-c",
                                  "import os, sys\n"
                                  "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                  "os.unlink(sys.argv[1])\n"
                                  "os.execve(fd, [sys.argv[1], '-service'], os.environ)\n",
                                  folder.Program()},
                                 folder.Env());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "velk: " + folder.Program() +
                " (deleted) cannot be checked (No such file or directory); a root service runs only what "
                "root alone can change\n");
  // The refusal comes before any event runs.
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
  // The program folder is root's, made inside nobody's home.
  Folder folder(home);
  folder.WriteUidEvent();
  const RunResult r = folder.Run("-service");
  EXPECT_EQ(r.exitCode, 1);
  // rfind at position 0 checks only that the message starts this way.
  EXPECT_EQ(r.err.rfind("velk: " + home + " is writable by user nobody; ", 0), 0u) << r.err;
  EXPECT_FALSE(FileExists(folder.Side("uid")));
  // And -install writes no unit of a service that would refuse so.
  EXPECT_EQ(folder.Run("-install").exitCode, 1);
  EXPECT_FALSE(FileExists(folder.Side("units/Velk.service")));
}

// Only root can change the folder (in the sticky $TMPDIR) and what its links lead to: the
// service runs its events as root, as before, and -install writes a unit that runs as root. A
// name nobody but root could add is no reason to refuse, nor is another name of a log, which is
// never written through (a new file takes the name).
TEST(ServiceAccount, RootServiceInARootFolderRunsAsBefore) {
  // Only root is needed here, not the nobody account.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a root service";
  struct Case {
    const char *name;
    std::function<void(const Folder &)> plant;
    std::function<void(const Folder &)> check;  // after the service ran
  } cases[] = {
      {"root's link to root's definition",
       [](const Folder &f) {
         // The definition lives in the side folder, root's, and is linked into plug-in/.
         WriteTestFile(f.Side("mine.plg"), "[Velk]\nVersion=3.0\n");
         ASSERT_EQ(symlink(f.Side("mine.plg").c_str(), f.File("plug-in/mine.plg").c_str()), 0);
       },
       nullptr},
      {"plug-in/ a link to a folder of root's without frennik.pem",
       [](const Folder &f) {
         // plug-in/ moves to the side folder and a link to it takes its place.
         ASSERT_EQ(rename(f.File("plug-in").c_str(), f.Side("libs").c_str()), 0);
         ASSERT_EQ(symlink(f.Side("libs").c_str(), f.File("plug-in").c_str()), 0);
       },
       nullptr},
      {"root's link to a definition not there yet, in a folder of root's",
       [](const Folder &f) {
         // A target not there yet, in a folder only root can write.
         ASSERT_EQ(symlink(f.Side("later.plg").c_str(), f.File("plug-in/later.plg").c_str()), 0);
       },
       nullptr},
      {"links back to the folder",
       [](const Folder &f) {
         // Both links lead back into the folder itself.
         ASSERT_EQ(symlink(".", f.File("here").c_str()), 0);
         ASSERT_EQ(symlink("..", f.File("plug-in/up").c_str()), 0);
       },
       nullptr},
      {"events.log with another name elsewhere",
       [](const Folder &f) {
         ASSERT_EQ(mkdir(f.File("log").c_str(), 0755), 0);
         WriteTestFile(f.Side("other-name"), "older lines\r\n");
         // A hard link: log/events.log and other-name share one inode, with link count 2.
         ASSERT_EQ(link(f.Side("other-name").c_str(), f.File("log/events.log").c_str()), 0);
       },
       [](const Folder &f) {
         // The program event's line went into a file of its own.
         EXPECT_EQ(ReadTestFile(f.Side("other-name")), "older lines\r\n");
         struct stat st {};
         ASSERT_EQ(lstat(f.File("log/events.log").c_str(), &st), 0);
         // A link count of 1 shows the program gave the name a new file instead of writing through
         // the shared inode.
         EXPECT_EQ(st.st_nlink, 1u);
         EXPECT_NE(ReadTestFile(f.File("log/events.log")).find("uid"), std::string::npos);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    folder.WriteUidEvent();
    c.plant(folder);
    const RunResult install = folder.Run("-install");
    EXPECT_EQ(install.exitCode, 0) << install.err;
    const auto keys = UnitKeys(ReadTestFile(folder.Side("units/Velk.service")));
    // A root folder's unit has ExecStart and no User= key, so it runs as root.
    EXPECT_EQ(keys.count("Service.ExecStart"), 1u);
    EXPECT_EQ(keys.count("Service.User"), 0u);
    // Started directly as root, without timeout, and ended with SIGTERM below.
    ChildProcess service({folder.Program(), "-service"}, folder.Env());
    // A service that refuses ends: its row fails, and the table goes on.
    WaitUntil([&] { return !ReadTestFile(folder.Side("uid")).empty() || service.Wait(0) != -1; }, 20000);
    // The event ran with user id 0.
    EXPECT_EQ(ReadTestFile(folder.Side("uid")), "0\n");
    if (service.Wait(0) != -1) continue;
    // Waits until the event's result is saved to velk.dat.
    EXPECT_TRUE(WaitUntil([&] { return folder.Event(0).LastResult != -1; }, 20000));
    if (c.check) c.check(folder);
    // SIGTERM must end the service with exit code 0.
    service.Kill(SIGTERM);
    const int status = service.Wait(20000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}
