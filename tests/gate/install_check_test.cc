#include "gate/install_check.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "gate/password_hash.h"
#include "sample/sample_bbs.h"
#include "support/drop_file_texts.h"
#include "support/files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The head of a sound configuration: lines 1-15.
std::string head(const std::string& first = "ON", const std::string& mask = "*") {
  std::string h = first + "\r\n" + mask + "\r\n30\r\n12\r\n";
  for (int i = 5; i <= 15; ++i) h += "comment\r\n";
  return h;
}

// Streamed into the assertions, so that a failure lists what the checker did report.
std::string findingsText(const CheckReport& r) {
  std::string out;
  for (const auto& f : r.findings()) {
    out += (f.level == CheckLevel::kOk ? "ok: " : f.level == CheckLevel::kWarning ? "W: " : "E: ");
    out += f.text + "\n";
  }
  return out;
}

// The one finding of `level` that holds `piece`, or a failure.
bool hasFinding(const CheckReport& r, CheckLevel level, const std::string& piece) {
  // Stops at the first match and ignores everything else, so a test that must rule out further
  // warnings or errors also needs count() or passed().
  for (const auto& f : r.findings()) {
    if (f.level == level && f.text.find(piece) != std::string::npos) return true;
  }
  return false;
}

TEST(GateConfigCheckTest, ASoundFileHasNoWarnings) {
  // A DOS editor's ^Z at the very end is fine.
  const std::string text =
      head() + "10\r\nopen sesam\r\n100\r\n" + hashPassword("x") + "\r\n\x1a";
  CheckReport r;
  checkGateConfig(text, r);
  EXPECT_EQ(r.count(CheckLevel::kWarning) + r.count(CheckLevel::kError), 0u) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "2 entries for 2 levels: 1 hashed, 1 in clear text"))
      << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "challenged too")) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "column 30, row 12")) << findingsText(r);
}

TEST(GateConfigCheckTest, EachProblemWithItsLineNumber) {
  const std::string md5 = "$1$k2XAnEHB$2NaFMqZSJyogW0EnyJ7sH1";
  const std::string yes = hashPassword("open sesam");
  struct Case {
    std::string text;
    CheckLevel level;
    std::string piece;
  };
  const Case cases[] = {
      {head("On") + "10\r\npw\r\n", CheckLevel::kWarning, "line 1: \"On\" does not turn on"},
      {head("ON ") + "10\r\npw\r\n", CheckLevel::kWarning, "line 1: \"ON \""},
      {head("ON", "") + "10\r\npw\r\n", CheckLevel::kWarning, "line 2: empty"},
      {"ON\r\n*\r\nabc\r\n12\r\n", CheckLevel::kError, "line 3: the column \"abc\" is not a number"},
      {"ON\r\n*\r\n30\r\n1x\r\n", CheckLevel::kError, "line 4: the row \"1x\""},
      {"ON\r\n*\r\n75\r\n12\r\n", CheckLevel::kWarning, "does not fit"},
      {head() + "10\r\npw\r\nten\r\npw\r\n", CheckLevel::kError, "line 18: the level \"ten\""},
      {head() + "10\r\npw\r\n20", CheckLevel::kError, "line 18: level 20 has no password line"},
      {head() + "10\r\n0123456789A\r\n", CheckLevel::kError,
       "line 17 (level 10): the password has 11 characters"},
      {head() + "10\r\n\r\n", CheckLevel::kWarning, "line 17 (level 10): the password is empty"},
      {head() + "10\r\npw \r\n", CheckLevel::kWarning, "ends with a blank"},
      {head() + "10\r\n" + yes.substr(0, 30) + "\r\n", CheckLevel::kError,
       "line 17 (level 10): a damaged hash"},
      {head() + "10\r\n$zz$nosuchmethod$abcdefgh\r\n", CheckLevel::kError,
       "line 17 (level 10): not a password hash"},
      {head() + "10\r\n" + md5 + "\r\n", CheckLevel::kWarning, "a hash of a retired method"},
      {head() + "10\r\na\r\n20\r\nb\r\n10\r\nc\r\n", CheckLevel::kWarning,
       "line 20: level 10 already has an entry on line 16"},
      {head() + "10\r\npw\r\n\r\n\r\n", CheckLevel::kWarning,
       "blank lines at the end of the file read as an entry for level 0"},
      {head(), CheckLevel::kWarning, "there is no password table"},
      {"ON\r\n*\r\n30\r\n12\r\n", CheckLevel::kWarning, "there is no password table"},
      {head() + "70000\r\npw\r\n", CheckLevel::kWarning, "out of range and is read as 4464"},
      // Two files joined with copy a+b: the second's levels are never read.
      {head() + "10\r\npw\r\n\x1a" "20\r\npw\r\n\r\n100\r\npw\r\n", CheckLevel::kError,
       "line 18: the ^Z (the DOS end-of-file mark) ends the file for the door, and the text "
       "after it holds level entries (2 entries: level 20, 100)"},
  };
  for (const auto& c : cases) {
    CheckReport r;
    checkGateConfig(c.text, r);
    EXPECT_TRUE(hasFinding(r, c.level, c.piece)) << "expected: " << c.piece << "\n"
                                                 << findingsText(r);
  }
}

TEST(GateConfigCheckTest, AHashThatKeepsCallersWaitingIsAWarning) {
  // SHA-512 at five million rounds: close to a second a try.
  const std::string slow =
      "$6$rounds=5000000$vesksalt$TCWh1KfDuMDC/2EeB9yAQ10I9ajL7wSCLklkzqUMz4y05coKp3wjD.zFGnaR9uL"
      "mA4P7qWMWljSESLmBqEubF.";
  CheckReport r;
  checkGateConfig(head() + "10\r\n" + slow + "\r\n", r);
  EXPECT_TRUE(r.passed()) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning, "line 17 (level 10): one try against this hash"))
      << findingsText(r);
  // One that costs minutes a try is stopped at the check's bound.
  const HashCheck costly =
      checkPasswordHash("$6$rounds=999999999$vesksalt$" + std::string(86, 'A'), boundedHashTry(50));
  EXPECT_TRUE(costly.tooSlowToTime);
  EXPECT_FALSE(costly.problem);
}

TEST(GateConfigCheckTest, LinesAreCountedAsTheGateReadsThem) {
  // Blank lines before a level line are skipped (the pairs stay in step),
  // and lone LF line ends count like CR LF.
  std::string lf = "ON\n*\n30\n12\n";
  for (int i = 5; i <= 15; ++i) lf += "\n";
  CheckReport r;
  checkGateConfig(lf + "\n\n10\n0123456789AB\n", r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError, "line 19 (level 10)")) << findingsText(r);

  // An empty mask line makes line 3 skipped: the column comes from line 4.
  CheckReport shifted;
  checkGateConfig("ON\r\n\r\n30\r\n40\r\n7\r\n", shifted);
  EXPECT_TRUE(hasFinding(shifted, CheckLevel::kOk, "column 40, row 7")) << findingsText(shifted);
}

TEST(ScreenCheckTest, BytesAfterTheEndOfFileMark) {
  // A SAUCE record after the mark is what editors write: never shown, fine.
  CheckReport r;
  // "SAUCE00" and 121 blanks make up the 128 bytes of a SAUCE record.
  const std::string sauce = std::string("\x1b[2Jhello\x1a") + "SAUCE00" + std::string(121, ' ');
  checkScreen("bye.ans", sauce, sauce.size(), "shown to an intruder", r);
  EXPECT_EQ(r.count(CheckLevel::kWarning), 0u) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "the SAUCE record after its ^Z")) << findingsText(r);

  // Screen text after a stray mark is never shown: a warning.
  CheckReport cut;
  // The text is joined from two literals because the b of "bottom" is a hex digit and would become
  // part of the \x1a escape. "top half" has 8 characters, which puts the mark at byte 9, and 11
  // bytes follow it.
  const std::string stray = std::string("top half\x1a") + "bottom half";
  checkScreen("bye.ans", stray, stray.size(), "shown to an intruder", cut);
  EXPECT_TRUE(hasFinding(cut, CheckLevel::kWarning, "11 bytes follow the ^Z end-of-file mark at byte 9"))
      << findingsText(cut);

  CheckReport plain;
  // The mark is the last of the 6 bytes, so nothing is hidden behind it and no warning is due.
  checkScreen("bye.ans", "hello\x1a", 6, "shown to an intruder", plain);
  EXPECT_EQ(plain.count(CheckLevel::kWarning), 0u) << findingsText(plain);

  CheckReport empty;
  checkScreen("bye.ans", "", 0, "shown to an intruder", empty);
  EXPECT_TRUE(hasFinding(empty, CheckLevel::kWarning, "empty")) << findingsText(empty);
}

TEST(ScreenCheckTest, BareLineFeedsAreNotedNotWarnedAbout) {
  // Two bare LFs before the mark; the CR LF line and what follows the mark
  // are not counted.
  CheckReport linux;
  const std::string screen = "one\ntwo\r\nthree\n\x1amore\n";
  checkScreen("bye.ans", screen, screen.size(), "shown to an intruder", linux);
  EXPECT_EQ(linux.count(CheckLevel::kWarning), 1u) << findingsText(linux);  // the stray ^Z
  EXPECT_TRUE(hasFinding(linux, CheckLevel::kOk, "2 lines end with a bare line feed"))
      << findingsText(linux);

  CheckReport dos;
  checkScreen("bye.ans", "one\r\ntwo\r\n", 10, "shown to an intruder", dos);
  EXPECT_EQ(findingsText(dos).find("bare line feed"), std::string::npos) << findingsText(dos);
}

// A sample system laid out as installed: the BBS in bbs/, the door's files
// in door/.
class InstallCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { prepare(); }
  // A fresh system in a fresh directory.
  void prepare() {
    tmpDir = std::make_unique<support::TempDir>("check");
    tmp = tmpDir->path();
    env.clear();
    bbs = sample::writeSampleBbs((tmp / "bbs").string(), options());
    fs::permissions(fs::path(bbs.gateDir) / "tolvarin.cfg", fs::perms::owner_read | fs::perms::owner_write);
    env["RA"] = bbs.dir;
  }
  virtual sample::SampleOptions options() {
    sample::SampleOptions o;
    o.gateDir = (tmp / "door").string();
    return o;
  }
  fs::path door() const { return tmp / "door"; }
  fs::path node() const { return bbs.startDir; }

  CheckReport check() {
    InstallPlaces places;
    places.homeDir = homeDir.empty() ? bbs.gateDir : homeDir;
    places.nodeDir = nodeDir.empty() ? bbs.startDir : nodeDir;
    places.dropFileOption = dropFileOption;
    places.arguments = arguments;
    places.env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return checkInstallation(places);
  }

  // check() as an account that file permissions apply to: when the tests
  // run as root, the system is given to "nobody" and checked by a child
  // process that runs as that account.
  // `thenAlso` runs once the system is that account's (to take some of it
  // away again).
  CheckReport checkAsAnotherAccount(const std::function<void()>& thenAlso = {}) {
    if (::geteuid() != 0) {
      if (thenAlso) thenAlso();
      return check();
    }
    constexpr uid_t kNobody = 65534;
    for (const auto& e : fs::recursive_directory_iterator(tmp)) {
      EXPECT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    }
    EXPECT_EQ(::chown(tmp.c_str(), kNobody, kNobody), 0);
    if (thenAlso) thenAlso();
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0) {
        ::_exit(2);
      }
      std::string text;
      const CheckReport mine = check();
      for (const auto& f : mine.findings()) {
        text += std::to_string(static_cast<int>(f.level)) + f.text + "\n";
      }
      const ssize_t ignored = ::write(out[1], text.data(), text.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    CheckReport r;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) r.add(static_cast<CheckLevel>(line[0] - '0'), line.substr(1));
    }
    return r;
  }

  std::unique_ptr<support::TempDir> tmpDir;
  fs::path tmp;
  sample::SampleBbs bbs;
  std::map<std::string, std::string> env;
  std::string dropFileOption;
  std::vector<std::string> arguments;
  std::string homeDir;  // the door's directory when not the gate files'
  std::string nodeDir;  // the node's directory when not the sample's
};

TEST_F(InstallCheckTest, TheSampleSystemPassesWithoutWarnings) {
  const CheckReport r = check();
  EXPECT_TRUE(r.passed()) << findingsText(r);
  EXPECT_EQ(r.count(CheckLevel::kWarning), 0u) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "USERS.BBS")) << findingsText(r);
  // The sample caller's level has a gate password.
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "asks such a caller for a password"))
      << findingsText(r);
  std::ostringstream out;
  // The printed summary is checked as well, since it is made from the same report but by other
  // code.
  printReport(r, out);
  EXPECT_NE(out.str().find("0 errors, 0 warnings: the door would work"), std::string::npos)
      << out.str();
}

TEST_F(InstallCheckTest, BrokenInstallationsFail) {
  struct Case {
    std::string name;
    std::function<void()> breakIt;
    std::string piece;
  };
  // Each change is made on a sound sample, so the failure can only come from it. In the mode 0606
  // case the group has no rights at all, which shows that the bits for other accounts decide.
  const Case cases[] = {
      {"no RA", [&] { env.erase("RA"); }, "RA: not set"},
      {"no configuration", [&] { fs::remove(door() / "tolvarin.cfg"); }, "tolvarin.cfg"},
      {"no USERS.BBS", [&] { fs::remove(fs::path(bbs.dir) / "USERS.BBS"); }, "USERS.BBS"},
      {"empty USERS.BBS", [&] { support::writeBytes(fs::path(bbs.dir) / "USERS.BBS", ""); },
       "shorter than one record"},
      {"short CONFIG.RA", [&] { fs::resize_file(fs::path(bbs.dir) / "CONFIG.RA", 100); },
       "CONFIG.RA"},
      {"bad level",
       [&] {
         support::writeBytes(door() / "tolvarin.cfg", head() + "abc\r\npw\r\n");
       },
       "line 16: the level \"abc\""},
      {"configuration anyone may write",
       [&] { ::chmod((door() / "tolvarin.cfg").c_str(), 0606); }, "writable by every account"},
      {"a link to a configuration anyone may write",
       [&] {
         // The file is moved first and then linked back under its old name. The 0666 reported is
         // the mode of the file behind the link, so the checker has to look through it.
         fs::rename(door() / "tolvarin.cfg", tmp / "elsewhere.cfg");
         ::chmod((tmp / "elsewhere.cfg").c_str(), 0666);
         fs::create_symlink(tmp / "elsewhere.cfg", door() / "tolvarin.cfg");
       },
       "writable by every account (mode 0666)"},
      {"a FIFO for a screen",
       [&] {
         fs::remove(door() / "bye.ans");
         // In a lambda ASSERT_EQ leaves only the lambda, not the test. A FIFO has no writer here,
         // so a checker that simply opened it for reading would wait for ever.
         ASSERT_EQ(::mkfifo((door() / "bye.ans").c_str(), 0600), 0);
       },
       "bye.ans: a FIFO"},
      {"a directory for the log", [&] { fs::create_directory(door() / "tolvarin.log"); },
       "tolvarin.log"},
      {"a link for the log",
       [&] { fs::create_symlink(tmp / "elsewhere.log", door() / "tolvarin.log"); },
       "the door writes through no link"},
  };
  for (const auto& c : cases) {
    prepare();  // each case on a system of its own
    // Must come after prepare(), which would otherwise put a sound system in place of the broken
    // one.
    c.breakIt();
    const CheckReport r = check();
    EXPECT_FALSE(r.passed()) << c.name << "\n" << findingsText(r);
    EXPECT_TRUE(hasFinding(r, CheckLevel::kError, c.piece)) << c.name << "\n" << findingsText(r);
  }
}

// The set-ups in which the door cannot keep a caller who fails off the BBS
// (it finds no BBS, or cannot read the caller's record: it ends with 0 and
// the BBS takes the caller back with their time), or can only keep every
// caller off (a record it cannot write): errors that say why and what to
// do, for a table that asks for passwords.
TEST_F(InstallCheckTest, SetUpsThatCannotKeepAFailedCallerOffAreErrors) {
  const auto exitInfo = [&] { return fs::path(bbs.startDir) / "EXITINFO.BBS"; };
  const std::string letsOn = "so callers at levels ";
  struct Case {
    std::string name;
    std::function<void()> breakIt;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      // Started in a node directory without a CONFIG.RA of its own.
      {"no RA",
       [&] {
         env.erase("RA");
         nodeDir = (tmp / "node").string() + "/";
         fs::create_directory(tmp / "node");
       },
       {"No BBS system detected", letsOn, "set RA"}},
      {"no CONFIG.RA in RA",
       [&] { fs::remove(fs::path(bbs.dir) / "CONFIG.RA"); },
       {"CONFIG.RA (", "not found: the door finds no BBS", letsOn}},
      {"CONFIG.RA of an old version",
       [&] {
         std::string cfg = support::readBytes(fs::path(bbs.dir) / "CONFIG.RA");
         cfg[0] = 0x10;
         cfg[1] = 0x01;
         support::writeBytes(fs::path(bbs.dir) / "CONFIG.RA", cfg);
       },
       {"Incompatible Remote Access version", letsOn}},
      {"EXITINFO.BBS unreadable", [&] { ::chmod(exitInfo().c_str(), 0200); },
       {"EXITINFO.BBS (", "cannot be opened for reading", "Error opening EXITINFO.BBS! (READ)",
        letsOn, "make it readable and writable"}},
      {"EXITINFO.BBS read-only", [&] { ::chmod(exitInfo().c_str(), 0444); },
       {"EXITINFO.BBS (", "not writable: the door cannot write the caller's record ahead",
        "nobody there can pass", "make it readable and writable"}},
  };
  for (const auto& c : cases) {
    prepare();
    nodeDir.clear();
    c.breakIt();
    const CheckReport r = checkAsAnotherAccount();
    for (const std::string& piece : c.pieces) {
      EXPECT_TRUE(hasFinding(r, CheckLevel::kError, piece)) << c.name << ": " << piece << "\n"
                                                            << findingsText(r);
    }
  }

  // Without RA but with a CONFIG.RA in the node's directory the door finds
  // the BBS, and the gate's own look at RA keeps the caller off.
  prepare();
  nodeDir.clear();
  env.erase("RA");
  const CheckReport noRa = check();
  EXPECT_TRUE(hasFinding(noRa, CheckLevel::kError, "RA: not set and no drop file in the node's "
                                                   "directory: the door ends with exit code 1"))
      << findingsText(noRa);
  EXPECT_FALSE(hasFinding(noRa, CheckLevel::kError, letsOn)) << findingsText(noRa);

  // A short record is read as far as it goes and written back whole: the
  // door keeps a caller who fails off all the same.
  prepare();
  support::writeBytes(exitInfo(), support::readBytes(exitInfo()).substr(0, 2000));
  const CheckReport r = checkAsAnotherAccount();
  EXPECT_TRUE(r.passed()) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning, "2000 bytes, shorter than one record"))
      << findingsText(r);
}

TEST_F(InstallCheckTest, WarningsThatLeaveTheDoorWorking) {
  ::chmod((door() / "tolvarin.cfg").c_str(), 0644);
  // This screen may be missing: the finding is a warning, unlike a missing tolvarin.cfg, which is
  // an error.
  fs::remove(door() / "tolvarin.ans");
  fs::create_symlink("/etc/passwd", node() / "USERON.BBS.new");
  ASSERT_EQ(::mkfifo((node() / "pipe").c_str(), 0600), 0);
  // The two names are separate files only where the file system tells upper from lower case.
  support::writeBytes(node() / "UserDoes.7", "");
  support::writeBytes(node() / "USERDOES.7", "");
  // "trailing bytes" has 14 characters, the number the warning gives. What the sample has before
  // the mark does not matter to it.
  support::writeBytes(door() / "bye.ans",
                      support::readBytes(door() / "bye.ans") + "\x1a" + "trailing bytes");
  const CheckReport r = check();
  EXPECT_TRUE(r.passed()) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning, "readable by other accounts (mode 0644)"))
      << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning, "tolvarin.ans: not found")) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning,
                         "USERON.BBS.new is a symbolic link (to /etc/passwd)"))
      << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning, "pipe is a FIFO")) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning, "USERDOES.7 and UserDoes.7 differ only in case"))
      << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning, "14 bytes follow the ^Z")) << findingsText(r);
}

// A door directory of its own that keeps the checking account out: the
// check names the directory, its owner and group, and who may run the door.
TEST_F(InstallCheckTest, AFileOutOfReachNamesWhatKeepsTheAccountOut) {
  const CheckReport r = checkAsAnotherAccount([&] {
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(door().c_str(), 0, 0), 0);
      ::chmod(door().c_str(), 0750);
    } else {
      ::chmod(door().c_str(), 0);
    }
  });
  ::chmod(door().c_str(), 0750);
  const std::string mode = ::geteuid() == 0 ? "0750" : "0000";
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError,
                         "tolvarin.cfg (" + door().string() + "/): cannot be read (permission "
                         "denied)"))
      << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError,
                         "; " + door().string() + "/ (mode " + mode + ", owner " +
                             (::geteuid() == 0 ? "root" : "") ))
      << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError,
                         "keeps this account out: run the door as its owner or as a member of "
                         "group "))
      << findingsText(r);
}

// The check names the directory where the door offers its console to
// watchers and says whether it is safe to use.
TEST_F(InstallCheckTest, TheWatchDirectoryIsNamedAndJudged) {
  const fs::path dir = tmp / "watch";
  env["VESK_WATCH_DIR"] = dir.string();
  EXPECT_TRUE(
      hasFinding(check(), CheckLevel::kOk, "watch directory " + dir.string() + " not there yet"));
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  EXPECT_TRUE(hasFinding(check(), CheckLevel::kOk,
                         "watch directory " + dir.string() + " is private to this account"));
  ::chmod(dir.c_str(), 0755);
  const CheckReport r = check();
  EXPECT_TRUE(r.passed()) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning,
                         "watch directory " + dir.string() +
                             " is not safe (it is open to others (mode 0755, wants 0700))"))
      << findingsText(r);
}

TEST_F(InstallCheckTest, TextAfterTheConfigurationsEndOfFileMarkIsNotRead) {
  // If reading went on past the mark, "garbage" would stand where a level is due and the check
  // would fail.
  support::writeBytes(door() / "tolvarin.cfg",
                      head() + "10\r\nopen sesam\r\n\x1a" + "garbage\r\nmore\r\n");
  const CheckReport r = check();
  EXPECT_TRUE(r.passed()) << findingsText(r);
  EXPECT_EQ(r.count(CheckLevel::kWarning), 0u) << findingsText(r);
}

class MultiLineInstallCheckTest : public InstallCheckTest {
  sample::SampleOptions options() override {
    // Starting from the base options keeps the door's directory; the rest describes node 2 with a
    // remote caller on COM2.
    sample::SampleOptions o = InstallCheckTest::options();
    o.multiLine = true;
    o.node = 2;
    o.baud = 19200;
    o.comPort = 2;
    return o;
  }
};

TEST_F(MultiLineInstallCheckTest, TheNodesDropFilesAndItsPort) {
  CheckReport r = check();
  EXPECT_TRUE(r.passed()) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "multi-line")) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "EXITINFO.BBS (" + bbs.startDir)) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning, "COM2 but VESK_COM2 is not set"))
      << findingsText(r);
  // The same files are checked again with only the variable added, so the change from a warning to
  // a good finding is due to it alone.
  env["VESK_COM2"] = "telnet:3";
  r = check();
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "VESK_COM2=telnet:3")) << findingsText(r);
}

// A node of another host: no RA, no EXITINFO.BBS, a drop file instead.
class DropFileInstallCheckTest : public InstallCheckTest {
 protected:
  sample::SampleOptions options() override {
    sample::SampleOptions o = InstallCheckTest::options();
    o.multiLine = true;  // the node's directory holds no CONFIG.RA
    return o;
  }
  void SetUp() override {
    // The base must run first, because it writes the files and sets the RA variable that are taken
    // away here. What is left is a node where only a drop file can name the caller.
    InstallCheckTest::SetUp();
    fs::remove(node() / "EXITINFO.BBS");
    fs::remove(node() / "DORINFO1.DEF");
    env.erase("RA");
  }
};

TEST_F(DropFileInstallCheckTest, TheDropFileStandsForTheBbsFiles) {
  // The default lines describe a caller at level 30 with 45 minutes. The sample's table has no
  // entry for level 30, so the report has to say that no password is asked.
  support::writeBytes(node() / "DOOR32.SYS", support::joinLines(support::door32Lines()));
  const CheckReport r = check();
  EXPECT_TRUE(r.passed()) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk,
                         "the caller in it is \"Ann Caller\" (\"Annie\"), level 30, 45 minutes"))
      << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "descriptor 5")) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "level 30, 45 minutes left (no password for this "
                                             "level in tolvarin.cfg"))
      << findingsText(r);
  // RA is unset here too, but with a drop file present that must not count as an error.
  EXPECT_FALSE(hasFinding(r, CheckLevel::kError, "RA")) << findingsText(r);
}

// Planted beside the host's files, the check says what the door will do:
// the host's own name taken as given beside a case twin; a second kind of
// drop file found by looking refused (an error that says to name the
// file on the door's command line, which the door's refusal ends with 1).
TEST_F(DropFileInstallCheckTest, PlantedDropFilesAreReportedAsTheDoorTakesThem) {
  const std::string text = support::joinLines(support::door32Lines());
  support::writeBytes(node() / "door32.sys", text);
  support::writeBytes(node() / "DOOR32.SYS", text);
  arguments = {(node() / "door32.sys").string(), "1"};
  CheckReport r = check();
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "the caller in it is \"Ann Caller\""))
      << findingsText(r);
  // The twin is worth a warning, but the door does not refuse the name.
  const std::string twins = "DOOR32.SYS and door32.sys differ only in case";
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning,
                         twins + ": the door reads door32.sys, the name the host gives it"))
      << findingsText(r);
  EXPECT_FALSE(hasFinding(r, CheckLevel::kWarning, "refuses")) << findingsText(r);

  // Found by looking, the two are one name twice: refused.
  arguments.clear();
  r = check();
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError, "two entries answer to this name"))
      << findingsText(r);

  fs::remove(node() / "DOOR32.SYS");
  support::writeBytes(node() / "DOOR.SYS", support::joinLines(support::doorSysLines()));
  r = check();
  EXPECT_FALSE(r.passed()) << findingsText(r);
  // The entries on disk, as the sysop finds them there.
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError,
                         "more than one kind of drop file found (" + (node() / "door32.sys").string() +
                             ", " + (node() / "DOOR.SYS").string() + ")"))
      << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError, "name it on the door's command line"))
      << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError, "ends with exit code 1")) << findingsText(r);
  EXPECT_FALSE(hasFinding(r, CheckLevel::kOk, "the caller in it is")) << findingsText(r);
}

TEST_F(DropFileInstallCheckTest, ADropFileTheDoorCannotUseIsAnError) {
  support::DropCaller caller;
  caller.security = "abc";
  support::writeBytes(node() / "DOOR32.SYS", support::joinLines(support::door32Lines(caller)));
  const CheckReport r = check();
  EXPECT_FALSE(r.passed()) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError, "line 8")) << findingsText(r);
}

TEST_F(DropFileInstallCheckTest, NoRaAndNoDropFileIsAnError) {
  // The same system without any drop file: now nothing stands in for RA, and its absence is an
  // error.
  const CheckReport r = check();
  EXPECT_FALSE(r.passed()) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError, "RA: not set and no drop file")) << findingsText(r);
}

TEST_F(InstallCheckTest, TheDoorsCommandLineNamesTheDropFile) {
  // On a RemoteAccess node (its EXITINFO.BBS there) the node's record
  // describes the caller, whatever the command line names: the drop file is
  // reported as ignored and the BBS's files are checked.
  support::writeBytes(tmp / "DOOR.SYS", support::joinLines(support::doorSysLines()));
  for (const bool option : {true, false}) {
    dropFileOption = option ? (tmp / "DOOR.SYS").string() : "";
    arguments.clear();
    if (!option) arguments = {(tmp / "DOOR.SYS").string(), "1"};
    const CheckReport r = check();
    EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "DOOR.SYS: ignored")) << findingsText(r);
    EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "USERS.BBS (")) << findingsText(r);
  }

  // Without the node's record, --dropfile names the session's file; the COM
  // port it names needs its link.
  fs::remove(node() / "EXITINFO.BBS");
  dropFileOption = (tmp / "DOOR.SYS").string();
  arguments.clear();
  const CheckReport r = check();
  EXPECT_TRUE(hasFinding(r, CheckLevel::kOk, "the caller in it is \"Ann Caller\"")) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning, "COM1 but VESK_COM1 is not set"))
      << findingsText(r);
  EXPECT_FALSE(hasFinding(r, CheckLevel::kOk, "USERS.BBS (")) << findingsText(r);
}

// A door installed in <tmp>/usr/bin: the gate's files in etc/tolvarin and
// var/, the program among the system's other programs and their links.
class InstalledCheckTest : public InstallCheckTest {
 protected:
  void SetUp() override {
    InstallCheckTest::SetUp();
    fs::create_directories(tmp / "usr/bin");
    for (int i = 0; i < 3; ++i) {
      fs::create_symlink("/bin/true", tmp / "usr/bin" / ("link" + std::to_string(i)));
    }
    fs::create_directories(tmp / "var/log/tolvarin");
    fs::create_directories(tmp / "var/lib/tolvarin");
    homeDir = (tmp / "usr/bin").string() + "/";
  }
  sample::SampleOptions options() override {
    sample::SampleOptions o;
    o.gateDir = (tmp / "etc/tolvarin").string();
    return o;
  }
};

TEST_F(InstalledCheckTest, LooksInTheSystemsDirectoriesAndSaysHowToFixThem) {
  const CheckReport good = check();
  EXPECT_TRUE(good.passed()) << findingsText(good);
  EXPECT_EQ(good.count(CheckLevel::kWarning), 0u) << findingsText(good);
  EXPECT_TRUE(hasFinding(good, CheckLevel::kOk, "tolvarin.log (" + (tmp / "var/log/tolvarin").string()))
      << findingsText(good);
  EXPECT_TRUE(hasFinding(good, CheckLevel::kOk, "tolvarin.try (" + (tmp / "var/lib/tolvarin").string()))
      << findingsText(good);

  fs::remove(tmp / "etc/tolvarin/tolvarin.cfg");
  fs::remove_all(tmp / "var/log/tolvarin");
  fs::remove_all(tmp / "var/lib/tolvarin");
  const CheckReport bad = check();
  EXPECT_TRUE(hasFinding(bad, CheckLevel::kError, "not found: the door ends with exit code 1; "
                                                  "the package installs it there, or set VESK_HOME"))
      << findingsText(bad);
  EXPECT_TRUE(hasFinding(bad, CheckLevel::kError, "must be in the tolvarin group"))
      << findingsText(bad);
  EXPECT_TRUE(hasFinding(bad, CheckLevel::kWarning, "wrong tries are not counted across calls"))
      << findingsText(bad);
}

// The package's configuration directory (mode 750, root and the tolvarin
// group) seen by an account outside the group: its files are there but out
// of reach, which the check says, with what to do, instead of calling them
// missing.
TEST_F(InstalledCheckTest, FilesOutOfReachAreNotCalledMissing) {
  const fs::path conf = tmp / "etc/tolvarin";
  const CheckReport r = checkAsAnotherAccount([&] {
    // As root the directory goes back to root; an owner who may not
    // search it is kept out the same way.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(conf.c_str(), 0, 0), 0);
      ::chmod(conf.c_str(), 0750);
    } else {
      ::chmod(conf.c_str(), 0);
    }
  });
  ::chmod(conf.c_str(), 0750);
  const std::string cfg = "tolvarin.cfg (" + conf.string() + "/): cannot be read (permission "
                          "denied): the door cannot read it either and ends with exit code 1";
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError, cfg)) << findingsText(r);
  EXPECT_TRUE(hasFinding(r, CheckLevel::kError, "must be in the tolvarin group"))
      << findingsText(r);
  for (const char* screen : {"tolvarin.ans: cannot be read (permission denied)",
                             "bye.ans: cannot be read (permission denied)"}) {
    EXPECT_TRUE(hasFinding(r, CheckLevel::kWarning, screen)) << screen << "\n" << findingsText(r);
  }
  EXPECT_EQ(findingsText(r).find("not found"), std::string::npos) << findingsText(r);
}

}  // namespace
}  // namespace vesk
