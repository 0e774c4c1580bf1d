// Files for the tests: temporary directories that clean up after
// themselves, the current directory for a while, whole-file reads and
// writes, and record images.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vesk::support {

namespace fs = std::filesystem;

// A fresh directory /tmp/vesk-<tag>-XXXXXX, removed with all it holds when
// the object goes away. Always under /tmp, whatever TMPDIR says, so that the
// paths the tests store in BBS records stay short enough for their fields.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    std::string tmpl = "/tmp/vesk-" + tag + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary directory from " + tmpl);
    }
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }
  // The directory as the runtime keeps directories: ending with a separator.
  std::string withSlash() const { return path_.string() + "/"; }

 private:
  fs::path path_;
};

// Makes `dir` the current directory for the object's lifetime.
class CurrentDir {
 public:
  explicit CurrentDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  fs::path old_;
};

// The whole file, or "" when it cannot be read.
inline std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with `bytes`, creating its directory when missing.
inline void writeBytes(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A record's bytes as they stand in its file.
template <class R>
std::string imageOf(const R& r) {
  return std::string(reinterpret_cast<const char*>(r.data()), R::kSize);
}

}  // namespace vesk::support
