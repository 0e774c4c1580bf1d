#include "platform/host_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using support::readBytes;
using support::writeBytes;

class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(temp_.path()).string();
    env_["VESK_DRIVE_C"] = root_;
    files_ = makeHostFileSystem(lookup());
    fs::create_directory(root_ + "/RA");
    writeBytes(root_ + "/RA/CONFIG.RA", "config");
  }
  void TearDown() override {
    // A test may have taken its rights away; the directory must still go.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  }

  EnvLookup lookup() {
    return [this](const std::string& name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
  }

  support::TempDir temp_{"hostfiles"};
  // Tests change the current directory; it is put back afterwards.
  support::CurrentDir cwd_{fs::current_path()};
  std::string root_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<FileSystem> files_;
};

TEST_F(HostFilesTest, MapsDosAndLinuxNamesWithoutRegardToCase) {
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"C:\\RA\\CONFIG.RA", root_ + "/RA/CONFIG.RA"},
      {"c:\\ra\\Config.Ra", root_ + "/RA/CONFIG.RA"},
      {"C:/ra/config.ra", root_ + "/RA/CONFIG.RA"},
      {root_ + "/ra/config.RA", root_ + "/RA/CONFIG.RA"},
      {root_ + "\\Ra\\CONFIG.ra", root_ + "/RA/CONFIG.RA"},
      {"C:\\RA\\NewFile.Txt", root_ + "/RA/NewFile.Txt"},
      {"C:\\Missing\\Sub\\x.BBS", root_ + "/Missing/Sub/x.BBS"},
      {"C:\\RA\\.\\..\\RA\\config.ra", root_ + "/RA/CONFIG.RA"},
      {"C:\\..\\..\\RA", root_ + "/RA"},  // ".." stops at the drive's root
  };
  for (const auto& c : cases) EXPECT_EQ(mapHostPath(c.name, lookup()), c.expected) << c.name;
}

// Another account plants a case variant beside a BBS file (users.bbs beside
// USERS.BBS, or a whole ra/ beside RA/): neither is taken, whichever
// spelling is asked for, and nothing is created, written or removed under
// the name. The name still counts as there, so it is never skipped as
// missing.
TEST_F(HostFilesTest, ANameTwoEntriesAnswerToIsRefused) {
  writeBytes(root_ + "/RA/USERS.BBS", "bbs");
  writeBytes(root_ + "/RA/users.bbs", "planted");
  fs::create_directory(root_ + "/NODE");
  fs::create_directory(root_ + "/node");
  const std::string names[] = {"C:\\RA\\USERS.BBS", "C:\\RA\\users.bbs", "C:\\RA\\Users.Bbs",
                               root_ + "/RA/users.bbs", "C:\\NODE\\EXITINFO.BBS",
                               "C:\\Node\\X"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::unique_ptr<File> f;
    EXPECT_EQ(files_->open(name, 0x20, f), kErrAccessDenied);
    EXPECT_EQ(files_->open(name, 0x42, f), kErrAccessDenied);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(files_->create(name, f), kErrAccessDenied);
    EXPECT_EQ(files_->append(name, "x"), kErrAccessDenied);
    EXPECT_EQ(files_->replace(name, "x"), kErrAccessDenied);
    EXPECT_EQ(files_->remove(name), kErrAccessDenied);
    EXPECT_EQ(files_->rename("C:\\RA\\CONFIG.RA", name), kErrAccessDenied);
    EXPECT_TRUE(files_->exists(name));
    EXPECT_EQ(mapHostPath(name, lookup()), "");
  }
  EXPECT_EQ(files_->changeDir("C:\\node"), kErrAccessDenied);
  EXPECT_EQ(readBytes(root_ + "/RA/USERS.BBS"), "bbs");
  EXPECT_EQ(readBytes(root_ + "/RA/users.bbs"), "planted");
  EXPECT_TRUE(fs::exists(root_ + "/RA/CONFIG.RA"));
  EXPECT_TRUE(fs::is_empty(root_ + "/NODE"));
  EXPECT_TRUE(fs::is_empty(root_ + "/node"));
  // A single entry is still found under any spelling.
  std::unique_ptr<File> f;
  EXPECT_EQ(files_->open("C:\\ra\\config.ra", 0x20, f), 0);
}

// The host names its drop file (/bbs/node1/door32.sys) and starts the door
// in its node directory; another account plants DOOR32.SYS beside the file
// and NODE1/ beside node1/. A name that exists exactly as written is that
// entry: the host's file is read and written back, the planted twins are
// never touched. The search without regard to case, and its refusal of
// ambiguity, is for names that do not exist as written, and for the names
// the door spells itself at the end of a path (its own spelling says
// nothing about which twin the BBS wrote).
TEST_F(HostFilesTest, ANameThatExistsAsWrittenIsThatEntry) {
  fs::create_directories(root_ + "/node1");
  fs::create_directories(root_ + "/NODE1");
  writeBytes(root_ + "/node1/door32.sys", "host");
  writeBytes(root_ + "/node1/DOOR32.SYS", "planted");
  writeBytes(root_ + "/node1/EXITINFO.BBS", "record");
  const std::string given = root_ + "/node1/door32.sys";
  files_->takeAsGiven(given);
  std::unique_ptr<File> f;
  ASSERT_EQ(files_->open(given, 0x20, f), 0);
  char buf[16] = {};
  size_t got = 0;
  ASSERT_EQ(f->read(buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "host");
  f.reset();
  EXPECT_TRUE(files_->exists(given));
  EXPECT_EQ(files_->replace(given, "written back"), 0);
  EXPECT_EQ(readBytes(root_ + "/node1/door32.sys"), "written back");
  EXPECT_EQ(readBytes(root_ + "/node1/DOOR32.SYS"), "planted");
  EXPECT_TRUE(fs::is_empty(root_ + "/NODE1"));

  // The directories of a Linux path are the host's spelling too: the
  // door's own file in the host's node directory is found.
  EXPECT_EQ(files_->open(root_ + "/node1/EXITINFO.BBS", 0x20, f), 0);
  fs::current_path(root_ + "/node1");
  EXPECT_EQ(files_->open("EXITINFO.BBS", 0x20, f), 0);

  // Refused: the door's own spelling of a name with twins, a given name
  // that exists only in another case, and a DOS-style name, whose spelling
  // means nothing.
  struct Case {
    std::string name;
    bool given;
  } cases[] = {{root_ + "/node1/door32.sys", false},
               {root_ + "/node1/Door32.Sys", true},
               {"C:\\node1\\door32.sys", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = makeHostFileSystem(lookup());
    if (c.given) other->takeAsGiven(c.name);
    const std::string& name = c.name;
    EXPECT_EQ(other->open(name, 0x20, f), kErrAccessDenied);
  }
}

TEST_F(HostFilesTest, RelativeNamesResolveAgainstTheCurrentDirectory) {
  fs::current_path(root_);
  EXPECT_EQ(mapHostPath("ra\\config.ra", lookup()), root_ + "/RA/CONFIG.RA");
  EXPECT_EQ(mapHostPath("Ra/Nothing", lookup()), root_ + "/RA/Nothing");
  fs::current_path(root_ + "/RA");
  EXPECT_EQ(mapHostPath("Config.RA", lookup()), root_ + "/RA/CONFIG.RA");
  EXPECT_EQ(mapHostPath("\\RA\\config.ra", lookup()), root_ + "/RA/CONFIG.RA");
  std::unique_ptr<File> f;
  EXPECT_EQ(files_->open("config.ra", 0x20, f), 0);
}

TEST_F(HostFilesTest, UnmappedDriveIsPathNotFound) {
  std::unique_ptr<File> f;
  EXPECT_EQ(mapHostPath("D:\\RA\\CONFIG.RA", lookup()), "");
  EXPECT_EQ(files_->open("D:\\RA\\CONFIG.RA", 0x20, f), kErrPathNotFound);
  EXPECT_EQ(files_->create("D:\\X", f), kErrPathNotFound);
  EXPECT_EQ(files_->append("D:\\X", "x"), kErrPathNotFound);
  EXPECT_FALSE(files_->exists("D:\\RA"));
  EXPECT_EQ(files_->changeDir("D:\\"), kErrPathNotFound);
}

TEST_F(HostFilesTest, OpenErrorsGiveDosNumbers) {
  fs::create_directory(root_ + "/dir");
  struct Case {
    std::string name;
    uint8_t mode;
    int expected;
  } cases[] = {
      {"C:\\RA\\NOPE.RA", 0x20, kErrFileNotFound},
      {"C:\\NODIR\\CONFIG.RA", 0x20, kErrPathNotFound},
      {"C:\\RA\\CONFIG.RA\\X", 0x20, kErrPathNotFound},  // a file used as a directory
      {"C:\\DIR", 0x20, kErrAccessDenied},                // a directory is not a file
      {"C:\\RA\\CONFIG.RA", 0x07, kErrAccessDenied},      // no such access code
      {"C:\\RA\\CONFIG.RA", 0x40, 0},
  };
  for (const auto& c : cases) {
    std::unique_ptr<File> f;
    EXPECT_EQ(files_->open(c.name, c.mode, f), c.expected) << c.name;
    EXPECT_EQ(f != nullptr, c.expected == 0) << c.name;
  }
  EXPECT_EQ(files_->remove("C:\\RA\\NOPE.RA"), kErrFileNotFound);
  EXPECT_EQ(files_->remove("C:\\NODIR\\NOPE.RA"), kErrPathNotFound);
  EXPECT_EQ(files_->remove("C:\\DIR"), kErrAccessDenied);
  EXPECT_EQ(files_->changeDir("C:\\NODIR"), kErrPathNotFound);
}

TEST_F(HostFilesTest, PermissionDeniedIsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  writeBytes(root_ + "/locked", "x");
  fs::permissions(root_ + "/locked", fs::perms::none);
  std::unique_ptr<File> f;
  EXPECT_EQ(files_->open("C:\\LOCKED", 0x20, f), kErrAccessDenied);
  EXPECT_EQ(files_->append("C:\\LOCKED", "y"), kErrAccessDenied);
}

// The sanitizer's type check of a virtual call cannot work without a free
// descriptor, so the open made with none left is not checked.
#if defined(__clang__)
__attribute__((no_sanitize("undefined")))
#elif defined(__GNUC__)
__attribute__((no_sanitize_undefined))
#endif
int openWithNoDescriptorLeft(FileSystem& files, std::unique_ptr<File>& f) {
  return files.open("C:\\RA\\CONFIG.RA", 0x20, f, Links::kFollow);
}

TEST_F(HostFilesTest, TooManyOpenFilesIsErrorFour) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The sanitizer's type checks keep a cache that needs a descriptor to
    // fill: make the same open once while one is free.
    {
      std::unique_ptr<File> warm;
      if (openWithNoDescriptorLeft(*files_, warm) != 0) _exit(99);
    }
    // Use up every descriptor the limit allows, then ask for one more.
    struct rlimit rl = {16, 16};
    ::setrlimit(RLIMIT_NOFILE, &rl);
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    std::unique_ptr<File> f;
    _exit(openWithNoDescriptorLeft(*files_, f));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kErrTooManyFiles);
}

TEST_F(HostFilesTest, ReadOnlyOpenNeverWrites) {
  std::unique_ptr<File> f;
  ASSERT_EQ(files_->open("C:\\RA\\CONFIG.RA", 0x20, f), 0);
  EXPECT_EQ(f->write("XXXX", 4), kErrAccessDenied);
  EXPECT_EQ(f->close(), 0);
  EXPECT_EQ(readBytes(root_ + "/RA/CONFIG.RA"), "config");

  ASSERT_EQ(files_->open("C:\\RA\\CONFIG.RA", 0x11, f), 0);  // write only
  char buf[4];
  size_t got = 99;
  EXPECT_EQ(f->read(buf, sizeof buf, got), kErrAccessDenied);
  EXPECT_EQ(got, 0u);
}

TEST_F(HostFilesTest, ReadsShortAndWritesInPlace) {
  std::unique_ptr<File> f;
  ASSERT_EQ(files_->open("C:\\RA\\CONFIG.RA", 0x42, f), 0);
  EXPECT_EQ(f->size(), 6u);
  char buf[16];
  size_t got = 0;
  EXPECT_EQ(f->read(buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "config");
  EXPECT_EQ(f->read(buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(f->seek(2), 0);
  EXPECT_EQ(f->write("NF", 2), 0);
  EXPECT_EQ(f->write("!", 1), 0);  // continues after the last write
  ASSERT_EQ(f->seek(8), 0);
  EXPECT_EQ(f->write("Z", 1), 0);  // past the end: the gap reads as zeros
  EXPECT_EQ(f->close(), 0);
  EXPECT_EQ(f->close(), 0);
  EXPECT_EQ(readBytes(root_ + "/RA/CONFIG.RA"), std::string("coNF!g\0\0Z", 9));
}

TEST_F(HostFilesTest, CreateKeepsTheGivenNameOrTruncatesTheExistingFile) {
  std::unique_ptr<File> f;
  ASSERT_EQ(files_->create("C:\\ra\\UserOn.Bbs", f), 0);
  EXPECT_EQ(f->write("abc", 3), 0);
  f.reset();
  EXPECT_EQ(readBytes(root_ + "/RA/UserOn.Bbs"), "abc");
  ASSERT_EQ(files_->create("C:\\RA\\config.ra", f), 0);
  f.reset();
  EXPECT_EQ(readBytes(root_ + "/RA/CONFIG.RA"), "");
  EXPECT_FALSE(fs::exists(root_ + "/RA/config.ra"));
  EXPECT_EQ(files_->create("C:\\NODIR\\X", f), kErrPathNotFound);
  ASSERT_EQ(files_->remove("C:\\RA\\USERON.BBS"), 0);
  EXPECT_FALSE(fs::exists(root_ + "/RA/UserOn.Bbs"));
}

TEST_F(HostFilesTest, AppendsFromTwoProcessesNeverInterleave) {
  const int kLines = 2000;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      auto fsys = makeHostFileSystem(lookup());
      // Lines of different lengths from each node, written as one append.
      std::string line = "> node" + std::to_string(k) + " " + std::string(40 + 900 * k, 'a' + k) +
                         "\r\n";
      for (int i = 0; i < kLines; ++i)
        if (fsys->append("C:\\RA\\Vesk.Log", line) != 0) _exit(1);
      _exit(0);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream log(readBytes(root_ + "/RA/Vesk.Log"));
  std::string line;
  int count[2] = {0, 0};
  while (std::getline(log, line)) {
    int k = line.rfind("> node1 ", 0) == 0 ? 1 : 0;
    std::string whole = "> node" + std::to_string(k) + " " + std::string(40 + 900 * k, 'a' + k) +
                        "\r";
    ASSERT_EQ(line, whole);
    ++count[k];
  }
  EXPECT_EQ(count[0], kLines);
  EXPECT_EQ(count[1], kLines);
}

TEST_F(HostFilesTest, ReplaceIsAtomicAndLeavesNoTemporaryFile) {
  const std::string a(1000, 'a'), b(70000, 'b');
  const std::string target = root_ + "/RA/EXITINFO.BBS";
  writeBytes(target, a);
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen = readBytes(target);
      if (seen != a && seen != b) ++torn;
    }
  });
  for (int i = 0; i < 100; ++i) ASSERT_EQ(files_->replace("C:\\ra\\exitinfo.bbs", i % 2 ? a : b), 0);
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(readBytes(target), a);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_ + "/RA")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CONFIG.RA", "EXITINFO.BBS"}));

  EXPECT_EQ(files_->replace("C:\\RA\\New.Cfg", "n"), 0);
  EXPECT_EQ(readBytes(root_ + "/RA/New.Cfg"), "n");
  EXPECT_EQ(files_->replace("C:\\NODIR\\X", "n"), kErrPathNotFound);
}

// Runs `call` in a child process that SIGALRM ends after two seconds, so a
// call that blocks fails the test instead of hanging it. The child's exit
// status is the call's result; 255 when it was killed.
int inChild(const std::function<int()>& call) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(2);
    _exit(call());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Other local accounts can put any kind of entry where the door expects a
// file: a FIFO with no writer (which would block open(2)), a device node
// reached through a link. Every way in refuses it at once as access denied.
TEST_F(HostFilesTest, OnlyRegularFilesAreUsed) {
  ASSERT_EQ(::mkfifo((root_ + "/RA/NODE1.RA").c_str(), 0666), 0);
  fs::create_symlink("/dev/zero", root_ + "/RA/ZERO.ANS");
  fs::create_symlink("/dev/null", root_ + "/RA/NULL.LOG");
  struct Case {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"FIFO read", [&] { std::unique_ptr<File> f; return files_->open("C:\\RA\\node1.ra", 0x40, f); }},
      {"FIFO write", [&] { std::unique_ptr<File> f; return files_->open("C:\\RA\\node1.ra", 0x11, f); }},
      {"FIFO read/write", [&] { std::unique_ptr<File> f; return files_->open("C:\\RA\\node1.ra", 0x42, f); }},
      {"FIFO append", [&] { return files_->append("C:\\RA\\NODE1.RA", "line\r\n"); }},
      {"FIFO create", [&] { std::unique_ptr<File> f; return files_->create("C:\\RA\\NODE1.RA", f); }},
      {"device read", [&] { std::unique_ptr<File> f; return files_->open("C:\\RA\\ZERO.ANS", 0x20, f); }},
      {"device append", [&] { return files_->append("C:\\RA\\NULL.LOG", "line\r\n"); }},
  };
  for (const Case& c : cases) EXPECT_EQ(inChild(c.call), kErrAccessDenied) << c.what;
  // A FIFO at a replaced name is replaced by the new file like anything else.
  EXPECT_EQ(inChild([&] { return files_->replace("C:\\RA\\NODE1.RA", "x"); }), 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root_ + "/RA/NODE1.RA")));
}

// A link planted at a name the door writes never leads the write into the
// file it points at: opening for writing, appending and creating refuse it,
// replacing replaces the link. Reading may follow it (the sysop's own files
// may be links), and links in the directories above the name are followed.
TEST_F(HostFilesTest, WritesNeverGoThroughALinkAtTheName) {
  const std::string victim = root_ + "/secret.cfg";
  writeBytes(victim, "passwords");
  for (const char* name : {"EXITINFO.BBS", "RA.LOG", "UserDoes.1"}) {
    fs::create_symlink(victim, root_ + "/RA/" + name);
  }
  fs::create_symlink(root_ + "/nowhere.log", root_ + "/RA/DANGLING.LOG");

  std::unique_ptr<File> f;
  EXPECT_EQ(files_->open("C:\\RA\\EXITINFO.BBS", 0x12, f), kErrAccessDenied);
  EXPECT_EQ(files_->open("C:\\RA\\EXITINFO.BBS", 0x11, f), kErrAccessDenied);
  EXPECT_EQ(files_->create("C:\\RA\\EXITINFO.BBS", f), kErrAccessDenied);
  EXPECT_EQ(files_->append("C:\\RA\\RA.LOG", "line\r\n"), kErrAccessDenied);
  EXPECT_EQ(files_->append("C:\\RA\\DANGLING.LOG", "line\r\n"), kErrAccessDenied);
  EXPECT_FALSE(fs::exists(root_ + "/nowhere.log"));
  EXPECT_EQ(files_->replace("C:\\RA\\USERDOES.1", "Using a door\r\n"), 0);
  EXPECT_EQ(readBytes(victim), "passwords");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root_ + "/RA/UserDoes.1")));
  EXPECT_EQ(readBytes(root_ + "/RA/UserDoes.1"), "Using a door\r\n");

  ASSERT_EQ(files_->open("C:\\RA\\EXITINFO.BBS", 0x20, f), 0);
  char buf[16];
  size_t got = 0;
  EXPECT_EQ(f->read(buf, sizeof buf, got), 0);
  EXPECT_EQ(std::string(buf, got), "passwords");
  f.reset();

  fs::create_directory_symlink(root_ + "/RA", root_ + "/NODES");
  EXPECT_EQ(files_->append("C:\\NODES\\NEW.LOG", "a"), 0);
  EXPECT_EQ(readBytes(root_ + "/RA/NEW.LOG"), "a");
}

// A file shown to the caller from a shared directory is opened with links
// refused; renaming moves the entry itself, a link included.
TEST_F(HostFilesTest, ALinkRefusedForReadingAndMovedByRename) {
  const std::string victim = root_ + "/secret.cfg";
  writeBytes(victim, "passwords");
  fs::create_symlink(victim, root_ + "/RA/NODE1.RA");
  std::unique_ptr<File> f;
  EXPECT_EQ(files_->open("C:\\RA\\NODE1.RA", 0x40, f, Links::kRefuse), kErrAccessDenied);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(files_->open("C:\\RA\\CONFIG.RA", 0x40, f, Links::kRefuse), 0);

  writeBytes(root_ + "/RA/NODE1.TAKEN", "old");
  ASSERT_EQ(files_->rename("C:\\RA\\node1.ra", "C:\\RA\\Node1.Taken"), 0);
  EXPECT_TRUE(fs::is_symlink(root_ + "/RA/NODE1.TAKEN"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/RA/NODE1.RA")));
  ASSERT_EQ(files_->remove("C:\\RA\\NODE1.TAKEN"), 0);
  EXPECT_EQ(readBytes(victim), "passwords");
  EXPECT_EQ(files_->rename("C:\\RA\\NODE1.RA", "C:\\RA\\X"), kErrFileNotFound);
  EXPECT_EQ(files_->rename("C:\\RA\\CONFIG.RA", "C:\\NODIR\\X"), kErrPathNotFound);
}

TEST_F(HostFilesTest, ExistsCountsEntriesOfEveryKind) {
  fs::create_directory(root_ + "/Nodes");
  fs::create_symlink(root_ + "/nowhere", root_ + "/dangling");
  EXPECT_TRUE(files_->exists("C:\\RA"));
  EXPECT_TRUE(files_->exists("c:\\nodes"));
  EXPECT_TRUE(files_->exists("C:\\RA\\config.ra"));
  EXPECT_TRUE(files_->exists("C:\\DANGLING"));
  EXPECT_FALSE(files_->exists("C:\\RA\\missing"));
  EXPECT_FALSE(files_->exists(""));
}

TEST_F(HostFilesTest, ChangeDirMovesTheProcessAndFullPathKeepsTheStyle) {
  ASSERT_EQ(files_->changeDir("c:\\ra"), 0);
  EXPECT_EQ(files_->currentDir(), root_ + "/RA");
  EXPECT_EQ(fs::current_path(), root_ + "/RA");
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"C:\\RA\\..\\X\\EXITINFO.BBS", "C:\\X\\EXITINFO.BBS"},
      {"c:/ra/./Config.RA", "C:\\ra\\Config.RA"},
      {"SUB\\File.Txt", "C:\\RA\\SUB\\File.Txt"},
      {"\\Other\\F", "C:\\Other\\F"},
      {"C:Name", "C:\\RA\\Name"},
      {"EXITINFO.BBS", root_ + "/RA/EXITINFO.BBS"},
      {"../x/./y", root_ + "/x/y"},
      {"/tmp/a/../b", "/tmp/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(files_->fullPath(c.name), c.expected) << c.name;
  EXPECT_EQ(files_->hostPath("config.ra"), root_ + "/RA/CONFIG.RA");

  // A current directory on no mapped drive has no DOS form.
  env_.erase("VESK_DRIVE_C");
  EXPECT_EQ(files_->fullPath("SUB\\F"), root_ + "/RA/SUB/F");
}

}  // namespace
}  // namespace vesk::platform
