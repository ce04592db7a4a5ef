#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/common/test_util.h"

namespace {

uid_t OwnerOf(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

}  // namespace

// The service runs as root; the windowed program, run by the user, must still read what the
// service wrote in the user's program folder.
TEST(FolderOwner, FilesWeMakeInAnotherUsersFolderAreTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 4243;
  TempDir dir;
  ASSERT_EQ(chown(dir.path().c_str(), kUser, kUser), 0);
  WriteFileAtomic(dir.file("velk.dat"), "events", 0600);
  AppendToFile(dir.file("events.log"), "line\r\n");
  ASSERT_TRUE(CreateDir(dir.file("log/")));
  { FileHandle f = CreatePrivateFile(dir.file("log/id000001.log")); }
  for (const char *name : {"velk.dat", "events.log", "log", "log/id000001.log"})
    EXPECT_EQ(OwnerOf(dir.file(name)), kUser) << name;
  // In a folder of root's own nothing changes hands.
  TempDir mine;
  WriteFileAtomic(mine.file("velk.dat"), "events", 0600);
  EXPECT_EQ(OwnerOf(mine.file("velk.dat")), 0u);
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
