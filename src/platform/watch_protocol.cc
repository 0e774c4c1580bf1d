#include "platform/watch_protocol.h"

#include <algorithm>

namespace vesk::platform::watch {

std::string encode(char type, std::string_view payload) {
  std::string out;
  out.reserve(3 + payload.size());
  out += type;
  out += static_cast<char>((payload.size() >> 8) & 0xFF);
  out += static_cast<char>(payload.size() & 0xFF);
  out.append(payload);
  return out;
}

void appendFrames(std::string& out, char type, std::string_view payload) {
  do {
    const size_t n = std::min(payload.size(), kMaxPayload);
    out += encode(type, payload.substr(0, n));
    payload.remove_prefix(n);
  } while (!payload.empty());
}

void FrameDecoder::feed(const uint8_t* data, size_t n) {
  if (failed_) return;
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  buf_.append(reinterpret_cast<const char*>(data), n);
}

std::optional<Frame> FrameDecoder::next() {
  if (failed_ || buf_.size() - pos_ < 3) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(buf_.data()) + pos_;
  const size_t len = (static_cast<size_t>(p[1]) << 8) | p[2];
  if (len > limit_) {
    failed_ = true;
    buf_.clear();
    pos_ = 0;
    return std::nullopt;
  }
  if (buf_.size() - pos_ < 3 + len) return std::nullopt;
  Frame f{static_cast<char>(p[0]), buf_.substr(pos_ + 3, len)};
  pos_ += 3 + len;
  // What was taken is let go once it outweighs what is left.
  if (pos_ > 4096 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return f;
}

void WatcherInput::feed(const uint8_t* data, size_t n) {
  if (state_ == State::kBroken) return;
  frames_.feed(data, n);
  while (state_ != State::kBroken) {
    std::optional<Frame> f = frames_.next();
    if (!f) break;
    handle(*f);
  }
  if (frames_.failed()) state_ = State::kBroken;
}

void WatcherInput::handle(const Frame& f) {
  if (state_ == State::kNew) {
    if (f.type == kQuery && f.payload.empty()) {
      state_ = State::kAsked;
    } else if (f.type == kAttach && f.payload.size() == 2 &&
               static_cast<uint8_t>(f.payload[0]) == kVersion) {
      state_ = State::kAttached;
      flags_ = static_cast<uint8_t>(f.payload[1]);
    } else {
      state_ = State::kBroken;
    }
    return;
  }
  if (state_ != State::kAttached) {
    state_ = State::kBroken;  // a query asks nothing more
    return;
  }
  switch (f.type) {
    case kKeys:
      if (readOnly()) return;
      keys_.feed(f.payload);
      takeKeys();
      return;
    case kRepaint:
      repaint_ = true;
      return;
    default:
      state_ = State::kBroken;
      return;
  }
}

void WatcherInput::takeKeys() {
  while (!keys_.empty()) {
    const uint8_t ch = keys_.pop();
    if (ch != 0) {
      pending_.push_back(ch);
      continue;
    }
    if (keys_.empty()) break;  // never: the decoder gives both at once
    const uint8_t scan = keys_.pop();
    if (scan == kShellScan) {
      refused_.push_back(scan);
      continue;
    }
    pending_.push_back(0);
    pending_.push_back(scan);
  }
}

uint8_t WatcherInput::popKey() {
  if (pending_.empty()) return 0;
  const uint8_t ch = pending_.front();
  pending_.pop_front();
  return ch;
}

std::vector<uint8_t> WatcherInput::takeRefused() {
  std::vector<uint8_t> r;
  r.swap(refused_);
  return r;
}

}  // namespace vesk::platform::watch
