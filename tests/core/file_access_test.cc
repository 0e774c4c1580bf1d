/*
 * Runs readAllText over a file in memory to check where it stops: at the 0x1A end mark, at the
 * limit or at the end of the file. The fake file gives short reads, and the result must not depend
 * on how the content is split into blocks. The cut flag tells text lost to the limit from text
 * that ended by itself.
 */
#include "core/file_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vesk {
namespace {

// A file in memory that hands out at most `chunk` bytes a read, as a file
// another process is writing may.
class ChunkedFile : public platform::File {
 public:
  ChunkedFile(std::string content, size_t chunk) : content_(std::move(content)), chunk_(chunk) {}
  int read(void* buf, size_t n, size_t& got) override {
    // At the end this gives 0 bytes and no error. pos_ never passes the content size, so the
    // subtraction cannot wrap.
    got = std::min({n, chunk_, content_.size() - pos_});
    std::copy_n(content_.data() + pos_, got, static_cast<char*>(buf));
    pos_ += got;
    return 0;
  }
  int write(const void*, size_t) override { return platform::kErrAccessDenied; }
  int seek(uint64_t pos) override {
    pos_ = std::min<size_t>(pos, content_.size());
    return 0;
  }
  uint64_t size() override { return content_.size(); }
  int close() override { return 0; }

 private:
  std::string content_;
  size_t chunk_;
  size_t pos_ = 0;
};

TEST(ReadAllTextTest, StopsAtTheEndMarkOrTheLimit) {
  struct Case {
    std::string content;
    size_t limit;
    std::string expected;
    bool cut;
  } cases[] = {
      {"abc", 3, "abc", false},
      {"abcd", 3, "abc", true},
      {"ab\x1a" "cd", 2, "ab", false},  // the end mark right at the limit
      {"abc\x1a", 3, "abc", false},
      {"a\x1a" "bcdef", 3, "a", false},
      {"", 0, "", false},
      {"x", 0, "", true},
      {std::string(10000, 'q'), 9999, std::string(9999, 'q'), true},
      {std::string(10000, 'q') + "\x1a" "tail", 20000, std::string(10000, 'q'), false},
  };
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20}) {
    for (const Case& c : cases) {
      ChunkedFile f(c.content, chunk);
      std::string out;
      // Starts as the opposite of the expected value, so a call that leaves the flag unset fails.
      bool cut = !c.cut;
      ASSERT_EQ(readAllText(f, out, c.limit, &cut), 0);
      EXPECT_EQ(out, c.expected) << c.content.size() << " bytes, limit " << c.limit;
      EXPECT_EQ(cut, c.cut) << c.content.size() << " bytes, limit " << c.limit;
    }
  }
}

TEST(ReadAllTextTest, AHugeFileIsReadOnlyToTheDefaultBound) {
  ChunkedFile f(std::string(kTextFileLimit + 4096, 'z'), 65536);
  std::string out;
  ASSERT_EQ(readAllText(f, out), 0);
  EXPECT_EQ(out.size(), kTextFileLimit);
}

}  // namespace
}  // namespace vesk
