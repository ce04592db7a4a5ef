#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>

#include "tests/common/test_util.h"

// A link planted in a folder others can write (log/) must not lead a write of ours to a file
// elsewhere: neither an append nor a truncating create goes through it, nor into a FIFO.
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
  }
  TempDir outside, folder;
  const std::string target = outside.file("shadow");
};

TEST_F(PlantedLinks, AppendsAndCreatesRefuseWhatIsNotARegularFileOfItsOwn) {
  Plant("events.log");
  Plant("id000007.log");
  ASSERT_EQ(mkfifo(folder.file("pipe").c_str(), 0600), 0);
  const std::function<void(const std::string &)> writes[] = {
      [](const std::string &path) { AppendToFile(path, "planted\r\n"); },
      [](const std::string &path) { FileHandle f = CreatePrivateFile(path); },
  };
  for (const char *name : {"events.log", "id000007.log", "pipe"}) {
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
  struct stat st {};
  ASSERT_EQ(lstat(folder.file("events.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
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

// Files the program writes for itself keep working: created, appended, truncated.
TEST_F(PlantedLinks, RegularFilesAreWrittenAsBefore) {
  AppendToFile(folder.file("events.log"), "a\r\n");
  AppendToFile(folder.file("events.log"), "b\r\n");
  EXPECT_EQ(ReadTestFile(folder.file("events.log")), "a\r\nb\r\n");
  WriteTestFile(folder.file("id000001.log"), "an older and longer reply");
  ASSERT_EQ(chmod(folder.file("id000001.log").c_str(), 0644), 0);
  {
    FileHandle f = CreatePrivateFile(folder.file("id000001.log"));
    ASSERT_EQ(WriteAll(f.get(), "new", 3), 3u);
  }
  EXPECT_EQ(ReadTestFile(folder.file("id000001.log")), "new");
  struct stat st {};
  ASSERT_EQ(stat(folder.file("id000001.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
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
