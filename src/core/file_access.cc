/*
 * Opens shared files and reads them as fixed-size records or as DOS text. Record reads build on a
 * loop that gathers partial reads, and errors come back as numbers, with 0 for success. Text ends
 * at the first ^Z, both when read whole from a file and when walked line by line in memory.
 */
#include "core/file_access.h"

#include "core/runtime.h"

namespace vesk {

std::unique_ptr<platform::File> openShared(Runtime& rt, const std::string& path, uint8_t mode,
                                           int* error) {
  return openShared(rt, path, mode, platform::Links::kFollow, error);
}

std::unique_ptr<platform::File> openShared(Runtime& rt, const std::string& path, uint8_t mode,
                                           platform::Links links, int* error) {
  rt.session.fileMode = mode;
  std::unique_ptr<platform::File> f;
  int err = rt.env.files().open(path, mode, f, links);
  // Reset before the result is looked at, so a failed open leaves the default mode behind too.
  rt.session.fileMode = kModeDefault;
  if (error) *error = err;
  if (err != 0) return nullptr;
  return f;
}

int readUpTo(platform::File& f, uint8_t* dst, size_t n, size_t* got) {
  size_t total = 0;
  while (total < n) {
    size_t chunk = 0;
    int err = f.read(dst + total, n - total, chunk);
    if (err != 0) return err;
    // A read of zero bytes without an error is the end of the file, so a short count still returns
    // 0.
    if (chunk == 0) break;
    total += chunk;
  }
  if (got) *got = total;
  return 0;
}

int readRecord(platform::File& f, uint8_t* dst, size_t n) {
  size_t got = 0;
  int err = readUpTo(f, dst, n, &got);
  if (err != 0) return err;
  return got == n ? 0 : platform::kErrReadPastEnd;
}

int readAllText(platform::File& f, std::string& out, size_t limit, bool* cut) {
  out.clear();
  if (cut) *cut = false;
  char buf[4096];
  for (;;) {
    size_t got = 0;
    // Up to one byte past the limit, to tell a cut text from one that ends
    // right there.
    const size_t room = limit - out.size() < sizeof buf ? limit - out.size() + 1 : sizeof buf;
    int err = f.read(buf, room, got);
    if (err != 0) return err;
    if (got == 0) break;
    std::string_view chunk(buf, got);
    // Cut at the ^Z before the limit test: a ^Z in the one extra byte means the text fitted.
    if (auto z = chunk.find('\x1a'); z != std::string_view::npos) chunk = chunk.substr(0, z);
    // out never grows past limit, so the subtraction cannot wrap.
    if (chunk.size() > limit - out.size()) {
      out.append(chunk.substr(0, limit - out.size()));
      if (cut) *cut = true;
      break;
    }
    out.append(chunk);
    if (chunk.size() < got) break;  // the ^Z
  }
  return 0;
}

TextReader::TextReader(std::string content) : data_(std::move(content)) {
  if (auto z = data_.find('\x1a'); z != std::string::npos) data_.resize(z);
}

bool TextReader::atLineEnd() const {
  return eof() || data_[pos_] == '\r' || data_[pos_] == '\n';
}

std::string TextReader::readLine(size_t maxLen) {
  std::string line;
  while (!atLineEnd()) {
    // Characters past maxLen are dropped but still consumed, so the next call starts on the next
    // line.
    if (line.size() < maxLen) line.push_back(data_[pos_]);
    ++pos_;
  }
  skipLine();
  return line;
}

void TextReader::skipLine() {
  while (!atLineEnd()) ++pos_;
  if (eof()) return;
  if (data_[pos_] == '\r') {
    ++pos_;
    // CR LF is one line end: "a\r\n\r\nb" gives "a", "", "b".
    if (!eof() && data_[pos_] == '\n') ++pos_;
  } else {
    ++pos_;
  }
}

}  // namespace vesk
