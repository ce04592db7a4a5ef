#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/test_util.h"

// A link planted in a folder others can write (log/) must not lead a write of ours to a file
// elsewhere: neither an append nor a replacement goes through it, nor into a FIFO, nor, as root,
// into a file with another name elsewhere.
class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTestFile(target, "root's own\n");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  }
  // A link in the folder to the file outside it.
  void Plant(const char *name) { ASSERT_EQ(symlink(target.c_str(), folder.file(name).c_str()), 0); }
  // The file outside is as it was.
  void ExpectTargetUnchanged() {
    EXPECT_EQ(ReadTestFile(target), "root's own\n");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, geteuid());
  }
  TempDir outside, folder;
  const std::string target = outside.file("shadow");
};

TEST_F(PlantedLinks, AppendsAndReplacementsRefuseWhatIsNotARegularFileOfItsOwn) {
  Plant("events.log");
  Plant("id000007.log");
  std::vector<std::string> names{"events.log", "id000007.log", "pipe"};
  ASSERT_EQ(mkfifo(folder.file("pipe").c_str(), 0600), 0);
  // With a reader the pipe opens for writing: only the check of what was opened refuses it.
  FileHandle reader = OpenFile(folder.file("pipe"), O_RDONLY | O_NONBLOCK);
  const std::function<void(const std::string &)> writes[] = {
      [](const std::string &path) { AppendToFile(path, "planted\r\n"); },
      [](const std::string &path) { ReplacePrivateFile(path, "planted"); },
  };
  for (const std::string &name : names) {
    for (size_t i = 0; i < std::size(writes); ++i) {
      try {
        writes[i](folder.file(name));
        ADD_FAILURE() << name << " written by write " << i;
      } catch (const EFileError &e) {
        EXPECT_EQ(e.path(), folder.file(name));
      }
    }
  }
  ExpectTargetUnchanged();
  char c;
  EXPECT_LE(read(reader.get(), &c, 1), 0);  // nothing went into the pipe
  struct stat st {};
  ASSERT_EQ(lstat(folder.file("events.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// As root, a file with another name elsewhere is not written through: a new file takes the
// name, with the mode of the old one and the new text alone; the other name keeps its file.
TEST_F(PlantedLinks, AsRootAFileWithAnotherNameIsReplacedNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "the rule is root's";
  struct Case {
    const char *name;
    std::function<void(const std::string &)> write;
    mode_t mode;
  } cases[] = {
      {"events.log", [](const std::string &path) { AppendToFile(path, "line\r\n"); }, 0644},
      {"id000008.log", [](const std::string &path) { ReplacePrivateFile(path, "line\r\n"); }, 0600},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(link(target.c_str(), folder.file(c.name).c_str()), 0) << c.name;
    c.write(folder.file(c.name));
    ExpectTargetUnchanged();
    EXPECT_EQ(ReadTestFile(folder.file(c.name)), "line\r\n") << c.name;
    struct stat st {};
    ASSERT_EQ(lstat(folder.file(c.name).c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_nlink, 1u) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    // Appends go on into the new file.
    AppendToFile(folder.file(c.name), "more\r\n");
    EXPECT_EQ(ReadTestFile(folder.file(c.name)), "line\r\nmore\r\n") << c.name;
  }
  ExpectTargetUnchanged();
  EXPECT_EQ(FolderFiles(folder.path()).size(), std::size(cases));  // no temporary file left
}

// A whole-file write replaces a link by the rename; what it pointed to stays as it was and
// lends the new file nothing.
TEST_F(PlantedLinks, AtomicWriteReplacesTheLinkItself) {
  Plant("velk.dat");
  WriteFileAtomic(folder.file("velk.dat"), "events", 0600);
  ExpectTargetUnchanged();
  struct stat st {};
  ASSERT_EQ(lstat(folder.file("velk.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadTestFile(folder.file("velk.dat")), "events");
}

// Files the program writes for itself keep working: created, appended, replaced. A replaced
// file gets a new one in its place; the old one is never truncated or given another mode.
TEST_F(PlantedLinks, RegularFilesAreWrittenAsBefore) {
  AppendToFile(folder.file("events.log"), "a\r\n");
  AppendToFile(folder.file("events.log"), "b\r\n");
  EXPECT_EQ(ReadTestFile(folder.file("events.log")), "a\r\nb\r\n");
  WriteTestFile(folder.file("id000001.log"), "an older and longer reply");
  ASSERT_EQ(chmod(folder.file("id000001.log").c_str(), 0644), 0);
  FileHandle old = OpenFile(folder.file("id000001.log"), O_RDONLY);
  ReplacePrivateFile(folder.file("id000001.log"), "new");
  EXPECT_EQ(ReadTestFile(folder.file("id000001.log")), "new");
  struct stat st {};
  ASSERT_EQ(stat(folder.file("id000001.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(fstat(old.get(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  char text[64] = {};
  EXPECT_EQ(pread(old.get(), text, sizeof text - 1, 0), 25);
  EXPECT_STREQ(text, "an older and longer reply");
  ReplacePrivateFile(folder.file("id000002.log"), "");
  EXPECT_EQ(ReadTestFile(folder.file("id000002.log")), "");
  EXPECT_TRUE(FolderFiles(folder.path()).size() == 3u);  // no temporary file left
}

// The way to a file is walked as the system follows it, links included: each component is
// judged, and the first one anybody but root can change is named. A missing name is judged by
// the folder it would be added to, and a way that ends in "." or ".." by the folder it names,
// neither with the sticky bit's leave.
TEST(OtherWriter, JudgesEveryComponentOfTheWay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  TempDir top;
  const std::string mine = top.file("mine"), theirs = top.file("theirs");
  for (const std::string &d : {mine, theirs}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  WriteTestFile(mine + "/file", "");
  WriteTestFile(theirs + "/file", "");
  ASSERT_EQ(chmod((mine + "/file").c_str(), 0644), 0);
  ASSERT_EQ(chmod((theirs + "/file").c_str(), 0644), 0);
  ASSERT_EQ(symlink("../mine/file", (mine + "/relative").c_str()), 0);
  ASSERT_EQ(symlink((theirs + "/file").c_str(), (mine + "/into-theirs").c_str()), 0);
  ASSERT_EQ(symlink((mine + "/loop").c_str(), (mine + "/loop").c_str()), 0);
  ASSERT_EQ(symlink("missing", (mine + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("/proc/self/mem", (mine + "/mem").c_str()), 0);
  ASSERT_EQ(mkdir((mine + "/sticky").c_str(), 01777), 0);
  ASSERT_EQ(chmod((mine + "/sticky").c_str(), 01777), 0);
  ASSERT_EQ(mkdir((mine + "/sticky/x").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((mine + "/group").c_str(), 0775), 0);
  ASSERT_EQ(chmod((mine + "/group").c_str(), 0775), 0);
  ASSERT_EQ(symlink("sticky/later", (mine + "/into-sticky-later").c_str()), 0);
  ASSERT_EQ(symlink((mine + "/sticky/.").c_str(), (mine + "/sticky-dot").c_str()), 0);
  ASSERT_EQ(symlink("sticky/x/..", (mine + "/sticky-x-up").c_str()), 0);
  ASSERT_EQ(symlink("sticky/x", (mine + "/sticky-x").c_str()), 0);
  ASSERT_EQ(symlink("sticky/x/", (mine + "/sticky-x-slash").c_str()), 0);
  ASSERT_EQ(symlink("/", (mine + "/root").c_str()), 0);
  struct Case {
    std::string path;
    bool stickyProtects;
    TOtherWriter::Kind kind;
    std::string where;
    std::string reached;  // for kNoOne
  } cases[] = {
      {mine + "/file", false, TOtherWriter::kNoOne, "", mine + "/file"},
      {mine + "/relative", false, TOtherWriter::kNoOne, "", mine + "/file"},
      {mine + "/mem", false, TOtherWriter::kNoOne, "", "/proc/" + std::to_string(getpid()) + "/mem"},
      {mine + "/not-there", false, TOtherWriter::kNoOne, "", ""},
      {mine + "/not-there/below", false, TOtherWriter::kNoOne, "", ""},
      {mine + "/dangling/below", false, TOtherWriter::kNoOne, "", ""},
      {mine + "/dangling", false, TOtherWriter::kNoOne, "", ""},
      {mine + "/into-theirs", false, TOtherWriter::kUser, theirs, ""},
      {theirs + "/file", false, TOtherWriter::kUser, theirs, ""},
      {theirs + "/not-there", false, TOtherWriter::kUser, theirs, ""},
      {mine + "/loop", false, TOtherWriter::kUnknown, mine + "/loop", ""},
      {mine + "/file/below", false, TOtherWriter::kUnknown, mine + "/file", ""},
      {mine + "/sticky", false, TOtherWriter::kEveryone, mine + "/sticky", ""},
      {mine + "/sticky", true, TOtherWriter::kNoOne, "", mine + "/sticky"},
      {mine + "/sticky/x", false, TOtherWriter::kNoOne, "", mine + "/sticky/x"},
      {mine + "/sticky-x", false, TOtherWriter::kNoOne, "", mine + "/sticky/x"},
      {mine + "/sticky-x-slash", false, TOtherWriter::kNoOne, "", mine + "/sticky/x"},
      {mine + "/sticky/not-there", false, TOtherWriter::kEveryone, mine + "/sticky", ""},
      {mine + "/sticky/not-there", true, TOtherWriter::kEveryone, mine + "/sticky", ""},
      {mine + "/into-sticky-later", false, TOtherWriter::kEveryone, mine + "/sticky", ""},
      {mine + "/group/not-there", false, TOtherWriter::kGroup, mine + "/group", ""},
      {mine + "/sticky-dot", false, TOtherWriter::kEveryone, mine + "/sticky", ""},
      {mine + "/sticky-x-up", false, TOtherWriter::kEveryone, mine + "/sticky", ""},
      {mine + "/sticky/x/..", false, TOtherWriter::kEveryone, mine + "/sticky", ""},
      {mine + "/sticky-dot/x", false, TOtherWriter::kNoOne, "", mine + "/sticky/x"},
      {mine + "/.", false, TOtherWriter::kNoOne, "", mine},
      {mine + "/root", false, TOtherWriter::kNoOne, "", "/"},
      {"relative/path", false, TOtherWriter::kUnknown, "", ""},
  };
  for (const Case &c : cases) {
    const TOtherWriter w = OtherWriter(c.path, c.stickyProtects);
    EXPECT_EQ(w.kind, c.kind) << c.path << " " << w.name;
    EXPECT_EQ(w.where, c.where) << c.path;
    if (w.kind == TOtherWriter::kNoOne) {
      EXPECT_EQ(w.reached, c.reached) << c.path;
    }
  }
}

TEST(StaleTempFiles, OnlyLeftoversOfAtomicWritesGo) {
  TempDir dir;
  for (const char *name : {"velk.dat.tmpAb12Cd", "velk.ini.tmp000000", "velk.dat", "x.tmp", "x.tmpABCDE",
                           "x.tmpABCDEFG", "x.tmpAB-DEF"})
    WriteTestFile(dir.file(name), "data");
  ASSERT_EQ(mkdir(dir.file("d.tmpABCDEF").c_str(), 0755), 0);
  RemoveStaleTempFiles(dir.path());
  EXPECT_FALSE(FileExists(dir.file("velk.dat.tmpAb12Cd")));
  EXPECT_FALSE(FileExists(dir.file("velk.ini.tmp000000")));
  for (const char *name : {"velk.dat", "x.tmp", "x.tmpABCDE", "x.tmpABCDEFG", "x.tmpAB-DEF"})
    EXPECT_TRUE(FileExists(dir.file(name))) << name;
  struct stat st {};
  EXPECT_EQ(stat(dir.file("d.tmpABCDEF").c_str(), &st), 0);
}

TEST(FolderLock, HeldByOneProcessAndGoneWithIt) {
  TempDir dir;
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  if (child == 0) {
    FileHandle lock = TryLockFolder(dir.path());
    char c = lock ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(release[0], &c, 1) < 0) _exit(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_FALSE(TryLockFolder(dir.path()));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(TryLockFolder(dir.path()));
  close(ready[0]);
  close(ready[1]);
  close(release[0]);
  close(release[1]);
}

TEST(ReadWholeFile, RefusesAFileAboveTheLimit) {
  TempDir dir;
  WriteTestFile(dir.file("f"), std::string(100, 'x'));
  std::string out;
  EXPECT_TRUE(ReadWholeFile(dir.file("f"), out, 100));
  EXPECT_EQ(out.size(), 100u);
  EXPECT_THROW(ReadWholeFile(dir.file("f"), out, 99), EFileError);
}
