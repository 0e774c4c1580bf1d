#include "platform/telnet_codec.h"

namespace vesk::platform::telnet {

namespace {

void say(std::string& out, uint8_t verb, uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

// Options the door takes on: it echoes, go-ahead is suppressed both ways,
// and data may be 8-bit both ways.
bool weOffer(uint8_t option) {
  return option == kOptEcho || option == kOptSuppressGoAhead || option == kOptBinary;
}
bool weAccept(uint8_t option) {
  return option == kOptSuppressGoAhead || option == kOptBinary;
}

}  // namespace

Decoder::Decoder() {
  // The opening offers count as in effect until the peer refuses them.
  ours_[kOptEcho] = true;
  ours_[kOptSuppressGoAhead] = true;
  theirs_[kOptSuppressGoAhead] = true;
  // BINARY changes how the door encodes its output, so it counts only once
  // the peer agreed.
  askedOurs_[kOptBinary] = true;
  askedTheirs_[kOptBinary] = true;
}

std::string Decoder::openingNegotiation() {
  std::string s;
  say(s, kWill, kOptEcho);
  say(s, kWill, kOptSuppressGoAhead);
  say(s, kDo, kOptSuppressGoAhead);
  say(s, kWill, kOptBinary);
  say(s, kDo, kOptBinary);
  return s;
}

// Answers only what changes an option's state, so two sides can never keep
// answering each other.
void Decoder::command(uint8_t verb, uint8_t option, std::string& replies) {
  switch (verb) {
    case kDo:
      if (!ours_[option]) {
        if (weOffer(option)) {
          ours_[option] = true;
          if (!askedOurs_[option]) say(replies, kWill, option);
        } else {
          say(replies, kWont, option);
        }
      }
      askedOurs_[option] = false;
      break;
    case kDont:
      if (ours_[option]) {
        ours_[option] = false;
        say(replies, kWont, option);
      }
      askedOurs_[option] = false;  // a refused offer needs no answer
      break;
    case kWill:
      if (!theirs_[option]) {
        if (weAccept(option)) {
          theirs_[option] = true;
          if (!askedTheirs_[option]) say(replies, kDo, option);
        } else {
          say(replies, kDont, option);
        }
      }
      askedTheirs_[option] = false;
      break;
    case kWont:
      if (theirs_[option]) {
        theirs_[option] = false;
        say(replies, kDont, option);
      }
      askedTheirs_[option] = false;
      break;
    default:
      break;
  }
}

void Decoder::feed(const uint8_t* p, size_t n, std::string& data, std::string& replies) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    switch (state_) {
      case State::kAfterCr:
        state_ = State::kData;
        if (b == 0 || b == '\n') break;  // the CR already went out
        [[fallthrough]];
      case State::kData:
        if (b == kIac) {
          state_ = State::kCommand;
        } else {
          data.push_back(static_cast<char>(b));
          if (b == '\r') state_ = State::kAfterCr;
        }
        break;
      case State::kCommand:
        if (b == kIac) {
          data.push_back(static_cast<char>(kIac));
          state_ = State::kData;
        } else if (b >= kWill) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          state_ = State::kSub;
        } else {
          // NOP, data mark, break, interrupt, AYT, erase, go-ahead, a stray
          // SE or anything unknown: consumed.
          state_ = State::kData;
        }
        break;
      case State::kOption:
        command(verb_, b, replies);
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        if (b == kSe) {
          state_ = State::kData;
        } else if (b == kIac) {
          state_ = State::kSub;  // a 255 inside the subnegotiation
        } else {
          // A peer that never closed its subnegotiation: treat the byte as
          // the command it starts, so the stream cannot stay swallowed.
          state_ = State::kCommand;
          --i;
        }
        break;
    }
  }
}

}  // namespace vesk::platform::telnet
