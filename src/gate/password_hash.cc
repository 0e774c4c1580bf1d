// Hashed password lines: recognising them, checking a typed password against
// one with crypt(3), and making new ones for --hash.
#include "gate/password_hash.h"

#include <crypt.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "gate/gate.h"

namespace vesk {
namespace {

// A hash line with the blanks a paste may leave behind it taken off: no
// crypt(3) hash ends with a blank or a tab.
std::string_view hashText(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// crypt(3) of `phrase` with the setting (or whole hash) `setting`; empty
// when libcrypt refused, which it signals by a null result or a text
// starting with "*".
std::string cryptText(std::string_view phrase, std::string_view setting) {
  // Both go to C as NUL-terminated texts: an embedded NUL would cut them.
  if (phrase.find('\0') != std::string_view::npos ||
      setting.find('\0') != std::string_view::npos) {
    return {};
  }
  const std::string p(phrase), s(setting);
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_rn(p.c_str(), s.c_str(), data.get(), sizeof(crypt_data));
  std::string result = out != nullptr && out[0] != '*' ? std::string(out) : std::string();
  // The phrase's traces in the work area go with it.
  std::memset(data.get(), 0, sizeof(crypt_data));
  return result;
}

}  // namespace

bool isPasswordHash(std::string_view line) {
  const std::string_view text = hashText(line);
  return text.size() > kPasswordFieldWidth && text.front() == '$';
}

bool passwordMatches(std::string_view typed, std::string_view stored) {
  if (!isPasswordHash(stored)) return samePassword(typed, stored);
  const std::string_view hash = hashText(stored);
  const std::string computed = cryptText(typed, hash);
  return !computed.empty() && samePassword(computed, hash);
}

std::string hashPassword(std::string_view password, unsigned long cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libcrypt takes them from the system's source.
  if (crypt_gensalt_rn("$y$", cost, nullptr, 0, setting, sizeof setting) == nullptr) return {};
  return cryptText(password, setting);
}

HashCheck checkPasswordHash(std::string_view line, const HashTryRunner& runTry) {
  HashCheck check;
  const std::string hash(hashText(line));
  switch (crypt_checksalt(hash.c_str())) {
    case CRYPT_SALT_OK:
      break;
    case CRYPT_SALT_METHOD_LEGACY:
      check.legacy = true;
      break;
    default:
      check.problem = "not a password hash this system's libcrypt can check";
      return check;
  }
  // A hash of any phrase has the stored hash's length: a line cut short or
  // carrying more can never match. The probe costs what a caller's try costs.
  const auto start = std::chrono::steady_clock::now();
  const std::function<std::string()> probeTry = [&] { return cryptText("", hash); };
  const std::optional<std::string> probe = runTry ? runTry(probeTry) : probeTry();
  check.tryMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!probe) {
    check.tooSlowToTime = true;
    return check;
  }
  if (probe->empty()) {
    check.problem = "not a password hash this system's libcrypt can check";
  } else if (probe->size() != hash.size()) {
    check.problem = "a damaged hash (cut short or carrying extra text)";
  }
  return check;
}

std::optional<std::string> passwordTextProblem(std::string_view password) {
  if (password.empty()) return "the password is empty";
  if (password.size() > kPasswordFieldWidth) {
    return "the password is longer than the ten characters the field takes";
  }
  for (char c : password) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) {
      return "the password holds a character that is not printable ASCII, which a caller's "
             "terminal may not send the same way";
    }
  }
  return std::nullopt;
}

}  // namespace vesk
