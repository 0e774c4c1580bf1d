#include "terminal/line_ends.h"

#include <cstdint>
#include <cstring>

#include "terminal/local_screen.h"

namespace vesk {

std::string_view LineEnds::convert(const char* p, size_t n, std::string& changed) {
  if (n == 0) return {p, 0};
  if (!changes(p, n)) {
    afterCr_ = p[n - 1] == '\r';
    return {p, n};
  }
  changed.clear();
  changed.reserve(n + n / 8);
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    const auto ch = static_cast<uint8_t>(c);
    if (!avatar_.empty() || startsAvatarCommand(ch)) {
      avatar_.push_back(c);
      if (avatarStep(avatar_) != AvatarStep::kCollecting) avatar_.clear();
      afterCr_ = false;
    } else {
      if (c == '\n' && !afterCr_) changed.push_back('\r');
      afterCr_ = c == '\r';
    }
    changed.push_back(c);
  }
  return changed;
}

bool LineEnds::changes(const char* p, size_t n) const {
  if (!avatar_.empty()) return true;
  for (const int c : {12, 22, 25}) {
    if (std::memchr(p, c, n) != nullptr) return true;
  }
  const char* end = p + n;
  for (auto* lf = static_cast<const char*>(std::memchr(p, '\n', n)); lf != nullptr;
       lf = static_cast<const char*>(std::memchr(lf + 1, '\n', static_cast<size_t>(end - lf - 1)))) {
    if (!(lf == p ? afterCr_ : lf[-1] == '\r')) return true;
  }
  return false;
}

}  // namespace vesk
