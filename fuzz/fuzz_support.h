// Shared pieces of the fuzz targets: files kept in memory (a fuzzer must
// leave nothing on disk, and a path taken from fuzzed records must never
// reach the host's files), standard output sent nowhere, a section format
// that packs several files into one input, and a check that aborts so the
// fuzzer records a broken invariant as a crash.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vesk::fuzz {

// A broken invariant: print it and abort, which libFuzzer reports as a crash
// with the input that caused it.
#define FUZZ_CHECK(cond)                                                     \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                   \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

// Files in memory, found by their last name component without regard to
// case: whatever directory a (possibly fuzzed) path names, "X\\RA\\Config.Ra"
// and "/ra/CONFIG.RA" are the same file. That way a damaged system path in a
// record still reaches the files under test. Every directory exists. Files
// cannot grow past a bound, so a run cannot eat memory.
class MemoryFiles : public platform::FileSystem {
 public:
  static constexpr size_t kMaxFileSize = 1 << 20;

  // Puts a file in place (replacing one of the same name).
  void put(const std::string& path, std::string_view bytes) {
    files_[key(path)] = std::make_shared<std::string>(bytes);
  }
  // The content of a file, or null.
  const std::string* get(const std::string& path) const {
    auto it = files_.find(key(path));
    return it == files_.end() ? nullptr : it->second.get();
  }

  using platform::FileSystem::open;
  int open(const std::string& path, uint8_t, std::unique_ptr<platform::File>& out,
           platform::Links) override {
    auto it = files_.find(key(path));
    if (it == files_.end()) return platform::kErrFileNotFound;
    out = std::make_unique<MemoryFile>(it->second);
    return 0;
  }
  int create(const std::string& path, std::unique_ptr<platform::File>& out) override {
    if (key(path).empty()) return platform::kErrPathNotFound;
    auto content = std::make_shared<std::string>();
    files_[key(path)] = content;
    out = std::make_unique<MemoryFile>(content);
    return 0;
  }
  int append(const std::string& path, std::string_view data) override {
    if (key(path).empty()) return platform::kErrPathNotFound;
    auto& content = files_[key(path)];
    if (!content) content = std::make_shared<std::string>();
    if (content->size() + data.size() > kMaxFileSize) return platform::kErrWriteFailed;
    content->append(data);
    return 0;
  }
  int replace(const std::string& path, std::string_view data) override {
    if (key(path).empty()) return platform::kErrPathNotFound;
    if (data.size() > kMaxFileSize) return platform::kErrWriteFailed;
    files_[key(path)] = std::make_shared<std::string>(data);
    return 0;
  }
  int rename(const std::string& from, const std::string& to) override {
    auto it = files_.find(key(from));
    if (it == files_.end() || key(to).empty()) return platform::kErrFileNotFound;
    auto content = it->second;
    files_.erase(it);
    files_[key(to)] = std::move(content);
    return 0;
  }
  int remove(const std::string& path) override {
    return files_.erase(key(path)) ? 0 : platform::kErrFileNotFound;
  }
  bool exists(const std::string& path) override {
    const std::string k = key(path);
    return k.empty() || files_.count(k) != 0;
  }
  std::string currentDir() override { return cwd_; }
  int changeDir(const std::string& path) override {
    if (path.empty()) return platform::kErrPathNotFound;
    cwd_ = path;
    return 0;
  }
  std::string fullPath(const std::string& path) override {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return path;
    if (path.size() >= 2 && path[1] == ':') return path;
    return cwd_ + "/" + path;
  }
  std::string hostPath(const std::string& path) override { return fullPath(path); }

 private:
  class MemoryFile : public platform::File {
   public:
    explicit MemoryFile(std::shared_ptr<std::string> content) : content_(std::move(content)) {}
    int read(void* buf, size_t n, size_t& got) override {
      if (closed_) return platform::kErrAccessDenied;
      got = pos_ < content_->size() ? std::min(n, content_->size() - pos_) : 0;
      if (got) std::memcpy(buf, content_->data() + pos_, got);
      pos_ += got;
      return 0;
    }
    int write(const void* buf, size_t n) override {
      if (closed_) return platform::kErrAccessDenied;
      if (pos_ + n > kMaxFileSize) return platform::kErrWriteFailed;
      if (content_->size() < pos_ + n) content_->resize(pos_ + n);
      std::memcpy(content_->data() + pos_, buf, n);
      pos_ += n;
      return 0;
    }
    int seek(uint64_t pos) override {
      if (closed_) return platform::kErrAccessDenied;
      pos_ = static_cast<size_t>(std::min<uint64_t>(pos, kMaxFileSize * 2));
      return 0;
    }
    uint64_t size() override { return content_->size(); }
    int close() override {
      closed_ = true;
      return 0;
    }

   private:
    std::shared_ptr<std::string> content_;
    size_t pos_ = 0;
    bool closed_ = false;
  };

  // The last component of a path, upper case.
  static std::string key(const std::string& path) {
    size_t start = path.find_last_of("/\\:");
    std::string name = start == std::string::npos ? path : path.substr(start + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }

  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::string cwd_ = "/node";
};

// Several files in one input: each section is a tag byte, a 16-bit little
// endian length and that many bytes (a length past the input's end takes
// what is left). Bytes after the last whole header are ignored.
struct Section {
  uint8_t tag;
  std::string_view bytes;
};

inline std::vector<Section> splitSections(const uint8_t* data, size_t size) {
  std::vector<Section> out;
  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t tag = data[pos];
    const size_t len = static_cast<size_t>(data[pos + 1] | (data[pos + 2] << 8));
    pos += 3;
    const size_t take = std::min(len, size - pos);
    out.push_back({tag, std::string_view(reinterpret_cast<const char*>(data + pos), take)});
    pos += take;
  }
  return out;
}

}  // namespace vesk::fuzz
