// Password lines of tolvarin.cfg that hold a crypt(3) hash instead of the
// password itself. The password field takes ten characters, so a line
// longer than that which starts with "$" cannot be a password anybody could
// type: such a line is a hash in the format of the system's libcrypt
// (yescrypt "$y$...", SHA-512 "$6$...", and whatever else it accepts).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The width of the password field: the most characters a caller can type.
inline constexpr size_t kPasswordFieldWidth = 10;

// The yescrypt cost that --hash uses (libcrypt's scale, 1-11); chosen so
// that one try costs a few tens of milliseconds at most, also on a slower
// host than the one it was measured on (bench/password_hash.cc: about 13 ms
// and 16 MiB there); it is also libcrypt's own default.
inline constexpr unsigned long kYescryptCost = 5;

// True when a password line is to be read as a hash.
bool isPasswordHash(std::string_view line);

// True when `typed` is the password the stored line stands for: a hash is
// checked with crypt(3) (a hash libcrypt cannot use matches nothing), clear
// text is compared exactly in time that does not depend on where the texts
// differ.
bool passwordMatches(std::string_view typed, std::string_view stored);

// A fresh yescrypt hash of `password` for a password line; empty when
// libcrypt could not make one.
std::string hashPassword(std::string_view password, unsigned long cost = kYescryptCost);

// What a line isPasswordHash takes for a hash is worth to the door.
struct HashCheck {
  // What is wrong with it (an unknown method, a damaged hash), or nothing
  // when the door can use it.
  std::optional<std::string> problem;
  // A method libcrypt still reads but no longer recommends (MD5, DES, ...).
  bool legacy = false;
  // How long one try against it took here, in milliseconds.
  double tryMs = 0;
  // The try was stopped at the check's bound; a damaged hash is then not
  // told from a sound one.
  bool tooSlowToTime = false;
};
// Runs the check's one try and returns what it gives, or nullopt when the
// try was stopped at a bound (tooSlowToTime; tryMs is then the time spent).
// Empty: the try runs in place, for as long as it takes.
using HashTryRunner = std::function<std::optional<std::string>(const std::function<std::string()>&)>;
HashCheck checkPasswordHash(std::string_view line, const HashTryRunner& runTry = {});

// What is wrong with a password about to be hashed, or nothing: it must be
// one to ten printable ASCII characters, as a caller's terminal sends them.
std::optional<std::string> passwordTextProblem(std::string_view password);

}  // namespace vesk
