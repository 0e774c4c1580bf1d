#include "platform/sim_platform.h"

#include <algorithm>
#include <stdexcept>

#include "platform/host_files.h"

namespace vesk::platform {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

class SimLinkHandle : public Link {
 public:
  explicit SimLinkHandle(SimLine& line) : line_(line) {
    line_.open = true;
    ++line_.opens;
  }
  ~SimLinkHandle() override { close(); }

  uint16_t status() override {
    if (!line_.open) return 0;
    uint16_t s = 0;
    if (line_.carrier) s |= kStatusCarrier;
    if (!line_.input.empty()) s |= kStatusDataWaiting;
    if (line_.outputEmpty) s |= kStatusOutputEmpty;
    return s;
  }
  void transmit(const uint8_t* data, size_t n) override {
    if (!line_.open || !line_.carrier) return;
    line_.sent.append(reinterpret_cast<const char*>(data), n);
  }
  int receive() override {
    if (!line_.open || line_.input.empty()) return -1;
    int b = line_.input.front();
    line_.input.pop_front();
    return b;
  }
  void flush() override {}
  void purgeOutput() override { ++line_.purges; }
  void setBreak(bool on) override {
    if (on) ++line_.breaksStarted;
  }
  void setDtr(bool raise) override {
    if (!line_.open) return;
    line_.dtr = raise;
    if (!raise) {
      ++line_.dtrLowered;
      if (line_.dropCarrierOnDtr || !line_.dropsLine) line_.carrier = false;
    }
  }
  uint32_t lineSpeed() const override { return line_.speed; }
  bool gaveUp() const override { return line_.gaveUp; }
  void holdOnStall(bool on) override { line_.heldOnStall = on; }
  bool dropsLine() const override { return line_.dropsLine; }
  bool carrierWakesWait() const override { return line_.carrierWakes; }
  std::string inheritForm() const override { return line_.form; }
  bool charsetUnknown() const override { return line_.charsetUnknown; }
  void setCodePageTranslation(bool enabled) override {
    line_.charsetUnknown = false;
    line_.translation = enabled;
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    line_.open = false;
    ++line_.closes;
  }

 private:
  SimLine& line_;
  bool closed_ = false;
};

}  // namespace

uint32_t SimClock::ticks() {
  // The same rate as the real tick clock; starts at 1 so the first reading
  // is a valid reference point.
  return static_cast<uint32_t>(ms_ * 1193182ull / 65536000ull) + 1;
}

void SimClock::advanceMs(uint64_t ms) {
  ms_ += ms;
  if (onAdvance) onAdvance();
}

void SimClock::setDateTime(int year, int month, int day, int hour, int minute, int second,
                           int hundredths) {
  baseSeconds_ = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                     86400 +
                 hour * 3600 + minute * 60 + second;
  baseHundredths_ = hundredths;
  baseSeconds_ -= static_cast<int64_t>(ms_ / 1000);
}

DateTime SimClock::now() {
  int64_t centis = baseSeconds_ * 100 + baseHundredths_ + static_cast<int64_t>(ms_ / 10);
  int64_t secs = centis / 100;
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  DateTime t;
  civilFromDays(days, t.year, t.month, t.day);
  t.dayOfWeek = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem / 60 % 60);
  t.second = static_cast<int>(rem % 60);
  t.hundredths = static_cast<int>(centis % 100);
  return t;
}

uint8_t SimKeyboard::readKey() {
  uint64_t waited = 0;
  while (keys_.empty()) {
    if (!clock || waited > 3600 * 1000) {
      throw std::runtime_error("simulated keyboard: read with no key scripted");
    }
    clock->advanceMs(55);
    waited += 55;
  }
  uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}

std::optional<std::string> SimProcess::getEnv(const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

int SimProcess::run(const RunRequest& request) {
  runs.push_back(request);
  if (onRun) return onRun(request);
  return -1;
}

SimPlatform::SimPlatform() {
  clock_.setDateTime(2026, 12, 21, 14, 5, 9);
  clock_.onAdvance = [this] { runSchedule(); };
  keyboard_.clock = &clock_;
  files_ = makeHostFileSystem([this](const std::string& n) { return process_.getEnv(n); });
}

SimPlatform::~SimPlatform() = default;

std::unique_ptr<Link> SimPlatform::openLink(uint16_t comPort) {
  if (!line.available) return nullptr;
  if (linkPort && *linkPort != comPort) return nullptr;
  return std::make_unique<SimLinkHandle>(line);
}

std::unique_ptr<Link> SimPlatform::openHandedLink(const std::string& setting) {
  handedOver.push_back(setting);
  if (!line.available || setting.empty()) return nullptr;
  return std::make_unique<SimLinkHandle>(line);
}

Platform::HandleKind SimPlatform::handleKind(int fd) {
  auto it = handles.find(fd);
  return it == handles.end() ? HandleKind::kClosed : it->second;
}

std::vector<std::string> SimPlatform::callerLinks() {
  auto carries = [&](int fd) {
    const HandleKind k = handleKind(fd);
    return k == HandleKind::kSocket || k == HandleKind::kTerminal;
  };
  std::vector<std::string> links;
  if (carries(0) || carries(1)) links.emplace_back("stdio");
  for (const auto& [fd, kind] : handles) {
    if (fd > 1 && carries(fd)) links.push_back("fd:" + std::to_string(fd));
  }
  return links;
}

void SimPlatform::releaseTimeSlice(Link*, uint32_t maxWaitMs) {
  ++timeSlices;
  // As on Linux, a termination request ends the wait at once.
  if (process_.terminate) return;
  if (keyboard_.keyWaiting() || (line.open && !line.input.empty())) return;
  uint64_t wait = maxWaitMs;
  if (!schedule_.empty() && schedule_.begin()->first > clock_.elapsedMs()) {
    wait = std::min<uint64_t>(wait, schedule_.begin()->first - clock_.elapsedMs());
  }
  clock_.advanceMs(wait);
}

uint32_t SimPlatform::random(uint32_t bound) {
  randomSeed = randomSeed * 1103515245u + 12345u;
  return bound == 0 ? 0 : (randomSeed >> 8) % bound;
}

void SimPlatform::at(uint64_t atMs, std::function<void()> action) {
  schedule_.emplace(atMs, std::move(action));
}

void SimPlatform::runSchedule() {
  while (!schedule_.empty() && schedule_.begin()->first <= clock_.elapsedMs()) {
    auto action = std::move(schedule_.begin()->second);
    schedule_.erase(schedule_.begin());
    action();
  }
}

}  // namespace vesk::platform
