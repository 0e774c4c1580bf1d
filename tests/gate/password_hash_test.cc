#include "gate/password_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

// Hashes of "open sesam" made outside this code (openssl passwd -6, and
// libcrypt's own crypt_gensalt/crypt), so a fault in how the door calls
// crypt(3) cannot hide behind the same fault in making the vectors.
constexpr const char* kSha512 =
    "$6$vesksalt$uzci4yj34Or/gVDLxVuMiF.nEZtJTKdlPNxk80BWFEmdplUzn4SSF9CPuhsXwiZcqcO/"
    "jyAfx3y3S1NeueZcu0";
constexpr const char* kYescrypt =
    "$y$j7T$k2XAnEHBqQ1Ct2aMXFKNa/$vMBSEKszc2RW.aun8p4ISpCgYyIxiHeNCIPk62Y4.8A";
constexpr const char* kMd5 = "$1$k2XAnEHB$2NaFMqZSJyogW0EnyJ7sH1";

TEST(PasswordHashTest, OnlyLinesLongerThanTheFieldStartingWithDollarAreHashes) {
  EXPECT_TRUE(isPasswordHash(kSha512));
  EXPECT_TRUE(isPasswordHash(kYescrypt));
  EXPECT_TRUE(isPasswordHash("$y$abcdefgh"));             // eleven characters
  EXPECT_FALSE(isPasswordHash("$y$abcdefg"));             // ten: a password one can type
  EXPECT_FALSE(isPasswordHash("open sesam"));
  EXPECT_FALSE(isPasswordHash("a much longer clear text"));
  EXPECT_FALSE(isPasswordHash("$short   "));              // trailing blanks do not count
  EXPECT_FALSE(isPasswordHash(""));
}

TEST(PasswordHashTest, HashedLinesMatchOnlyTheirPassword) {
  for (const char* hash : {kSha512, kYescrypt}) {
    EXPECT_TRUE(passwordMatches("open sesam", hash)) << hash;
    EXPECT_TRUE(passwordMatches("open sesam", std::string(hash) + "  \t")) << "pasted blanks";
    EXPECT_FALSE(passwordMatches("Open sesam", hash)) << hash;
    EXPECT_FALSE(passwordMatches("open sesa", hash)) << hash;
    EXPECT_FALSE(passwordMatches("", hash)) << hash;
    // Typing the hash itself gets nobody in.
    EXPECT_FALSE(passwordMatches(hash, hash)) << hash;
  }
}

TEST(PasswordHashTest, ClearTextLinesKeepTheirExactComparison) {
  EXPECT_TRUE(passwordMatches("open sesam", "open sesam"));
  EXPECT_FALSE(passwordMatches("open sesam", "open sesam "));
  EXPECT_FALSE(passwordMatches("OPEN SESAM", "open sesam"));
  EXPECT_TRUE(passwordMatches("", ""));
  EXPECT_TRUE(passwordMatches("$6$", "$6$"));  // short: clear text, whatever it looks like
}

TEST(PasswordHashTest, AHashLibcryptCannotUseMatchesNothing) {
  const std::string damaged = std::string(kYescrypt).substr(0, 40);
  const std::string unknown = "$zz$nosuchmethod$abcdefghijklmnop";
  const std::string failureToken = "*0 looks like crypt's failure text";
  for (const std::string& line : {damaged, unknown}) {
    EXPECT_FALSE(passwordMatches("", line)) << line;
    EXPECT_FALSE(passwordMatches("open sesam", line)) << line;
  }
  // crypt(3) answers "*0" or "*1" when it fails: that must not be equal to
  // anything typed either, even "*0".
  EXPECT_FALSE(passwordMatches("*0", "$zz$abcdefghijk"));
  EXPECT_FALSE(passwordMatches("*1", "$zz$abcdefghijk"));
  EXPECT_FALSE(isPasswordHash(failureToken));
}

TEST(PasswordHashTest, NewHashesAreYescryptAndCheckOut) {
  const std::string a = hashPassword("open sesam");
  const std::string b = hashPassword("open sesam");
  ASSERT_EQ(a.rfind("$y$", 0), 0u) << a;
  EXPECT_NE(a, b) << "each hash has its own salt";
  EXPECT_TRUE(isPasswordHash(a));
  EXPECT_TRUE(passwordMatches("open sesam", a));
  EXPECT_TRUE(passwordMatches("open sesam", b));
  EXPECT_FALSE(passwordMatches("open sesame", a));
  EXPECT_EQ(checkPasswordHash(a).problem, std::nullopt);
}

TEST(PasswordHashTest, ProblemsOfHashLines) {
  for (const char* sound : {kSha512, kYescrypt}) {
    const HashCheck c = checkPasswordHash(sound);
    EXPECT_EQ(c.problem, std::nullopt) << sound;
    EXPECT_FALSE(c.legacy) << sound;
    EXPECT_GT(c.tryMs, 0) << sound;
  }
  const HashCheck md5 = checkPasswordHash(kMd5);
  EXPECT_EQ(md5.problem, std::nullopt);
  EXPECT_TRUE(md5.legacy);
  for (const std::string& bad : {std::string(kYescrypt).substr(0, 40), std::string(kSha512) + "x",
                                std::string("$zz$nosuchmethod$abcdefghijklmnop")}) {
    EXPECT_NE(checkPasswordHash(bad).problem, std::nullopt) << bad;
  }
}

TEST(PasswordHashTest, PasswordsWorthHashing) {
  EXPECT_EQ(passwordTextProblem("open sesam"), std::nullopt);
  EXPECT_EQ(passwordTextProblem("x"), std::nullopt);
  for (const std::string bad : {"", "eleven char", "tab\there", "caf\xC3\xA9"}) {
    EXPECT_NE(passwordTextProblem(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vesk
