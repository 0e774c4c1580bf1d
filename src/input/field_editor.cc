// The field editor. The field is drawn once in its colour; after that each
// key sends the caller only what changed: a typed character at the end is
// its echo, a backspace there "\b \b", an edit inside the text the rest of
// the visible text from the edit on, a cursor move the terminal's own move
// (or, for a plain terminal, which can only go right by writing, the
// characters the cursor passes). A text longer than the field scrolls
// sideways.
#include "input/field_editor.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/runtime.h"
#include "core/text_output.h"
#include "input/keys.h"
#include "terminal/remote_codes.h"

namespace vesk {
namespace {

constexpr uint8_t kBackspace = 8, kEnter = 13, kEscape = 27;
constexpr uint8_t kScanHome = 71, kScanLeft = 75, kScanRight = 77, kScanEnd = 79,
                  kScanInsert = 82, kScanDelete = 83;
// The last column a field may take: writing the screen's last column would
// move the cursor past the row's end.
constexpr int kLastFieldColumn = 79;

class Field {
 public:
  Field(Runtime& rt, const FieldRequest& request)
      : rt_(rt),
        max_(std::clamp<size_t>(request.maxLength, 1, kMostFieldLength)),
        start_(request.text.substr(0, max_)),
        text_(start_),
        before_(rt.terminal.textAttr),
        attr_(request.attr.value_or(rt.terminal.textAttr)),
        timeoutMs_(request.timeoutMs) {
    const platform::Console& con = rt.env.console();
    col0_ = std::min(con.whereX(), kLastFieldColumn);
    row_ = con.whereY();
    const int room = kLastFieldColumn - col0_ + 1;
    width_ = request.width > 0 ? std::min(request.width, room)
                               : static_cast<int>(std::min<size_t>(max_ + 1, room));
    pos_ = text_.size();
  }

  FieldResult run() {
    setAttr(attr_);
    moveTo(0);
    scrollToCursor(true);
    const uint64_t start = rt_.env.clock().milliseconds();
    FieldResult result;
    for (;;) {
      if (timeoutMs_ != 0) {
        const uint64_t passed = rt_.env.clock().milliseconds() - start;
        if (passed >= timeoutMs_ ||
            !keyWithin(rt_, static_cast<uint32_t>(timeoutMs_ - passed))) {
          result.end = FieldEnd::kTimedOut;
          break;
        }
      }
      const uint8_t k = getKey(rt_);
      if (k == kEnter) break;
      if (k == kEscape) {
        text_ = start_;
        pos_ = text_.size();
        scrollToCursor(true);
        result.end = FieldEnd::kCancelled;
        break;
      }
      if (k == 0) {
        extendedKey(getKey(rt_));
      } else if (k == kBackspace) {
        backspace();
      } else if (k >= 32 && k != 127) {
        type(static_cast<char>(k));
      }
    }
    setAttr(before_);
    result.text = text_;
    return result;
  }

 private:
  bool plain() const { return !rt_.terminal.ansiOn && !rt_.terminal.avatarOn; }

  void setAttr(uint8_t attr) {
    if (rt_.terminal.textAttr == attr) return;
    rt_.terminal.textAttr = attr;
    if (!plain()) updateRemoteColor(rt_);
  }

  // Characters of the text written as they are.
  void put(std::string_view chars) { writeText(rt_, withBackquotesDoubled(rt_, chars)); }

  int columnOf(size_t index) const { return col0_ + static_cast<int>(index - view_); }
  size_t viewEnd() const { return std::min(text_.size(), view_ + static_cast<size_t>(width_)); }

  // The cursor to the column of text index `index` (within the view).
  void moveTo(size_t index) {
    const int target = columnOf(index);
    const int now = rt_.env.console().whereX();
    if (target == now && rt_.env.console().whereY() == row_) return;
    if (plain() && target > now && rt_.env.console().whereY() == row_) {
      // Writing what the screen shows there is the only way right.
      const size_t from = view_ + static_cast<size_t>(now - col0_);
      std::string shown;
      for (size_t i = from; i < index; ++i) shown.push_back(i < text_.size() ? text_[i] : ' ');
      put(shown);
      return;
    }
    gotoXY(rt_, static_cast<uint8_t>(target), static_cast<uint8_t>(row_));
  }

  // Draws the view from text index `from` on, blanking what it showed past
  // the text's end, and puts the cursor back in its place.
  void drawFrom(size_t from) {
    moveTo(from);
    const size_t end = viewEnd();
    std::string out = from < end ? text_.substr(from, end - from) : std::string();
    const size_t shownTo = view_ + shown_;  // what was showing ended here
    const size_t blankTo = std::max(end, shownTo);
    std::string blanks(blankTo > std::max(end, from) ? blankTo - std::max(end, from) : 0, ' ');
    put(out);
    if (!blanks.empty()) writeText(rt_, blanks);
    shown_ = end - view_;
    moveTo(pos_);
  }

  // Moves the view so that the cursor is in it (or, with `redraw`, draws the
  // whole field anew even when it did not move).
  void scrollToCursor(bool redraw) {
    const size_t last = view_ + static_cast<size_t>(width_) - 1;  // the view's last column
    if (pos_ < view_) {
      view_ = pos_;
      redraw = true;
    } else if (pos_ > last) {
      view_ = pos_ - static_cast<size_t>(width_) + 1;
      redraw = true;
    }
    if (redraw) {
      shown_ = static_cast<size_t>(width_);  // the whole field is painted
      drawFrom(view_);
    } else {
      moveTo(pos_);
    }
  }

  void type(char c) {
    const bool atEnd = pos_ == text_.size();
    if (atEnd || insert_) {
      if (text_.size() >= max_) return;
      text_.insert(pos_, 1, c);
    } else {
      text_[pos_] = c;
    }
    ++pos_;
    const bool fits = pos_ <= view_ + static_cast<size_t>(width_) - 1;
    if (atEnd && fits) {
      put(std::string_view(&c, 1));
      shown_ = viewEnd() - view_;
      return;
    }
    if (!fits) {
      scrollToCursor(false);
      return;
    }
    drawFrom(pos_ - 1);
  }

  void backspace() {
    if (pos_ == 0) return;
    const bool atEnd = pos_ == text_.size();
    text_.erase(--pos_, 1);
    if (atEnd && pos_ >= view_ && rt_.env.console().whereX() == columnOf(pos_ + 1)) {
      writeText(rt_, "\b \b");
      shown_ = viewEnd() - view_;
      return;
    }
    if (pos_ < view_) {
      scrollToCursor(false);
      return;
    }
    drawFrom(pos_);
  }

  void extendedKey(uint8_t scan) {
    switch (scan) {
      case kScanLeft:
        if (pos_ > 0) --pos_;
        break;
      case kScanRight:
        if (pos_ < text_.size()) ++pos_;
        break;
      case kScanHome: pos_ = 0; break;
      case kScanEnd: pos_ = text_.size(); break;
      case kScanInsert: insert_ = !insert_; return;
      case kScanDelete:
        if (pos_ < text_.size()) {
          text_.erase(pos_, 1);
          drawFrom(pos_);
        }
        return;
      default: return;
    }
    scrollToCursor(false);
  }

  Runtime& rt_;
  const size_t max_;
  const std::string start_;
  std::string text_;
  const uint8_t before_, attr_;
  const uint64_t timeoutMs_;
  int col0_ = 1, row_ = 1, width_ = 1;
  size_t view_ = 0;   // the text index shown in the field's first column
  size_t pos_ = 0;    // the cursor's text index
  size_t shown_ = 0;  // columns from the view's start that show text
  bool insert_ = true;
};

}  // namespace

std::string withBackquotesDoubled(const Runtime& rt, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '`' && rt.codes.backquoteCodesOn) out.push_back(c);
  }
  return out;
}

FieldResult editField(Runtime& rt, const FieldRequest& request) {
  return Field(rt, request).run();
}

}  // namespace vesk
