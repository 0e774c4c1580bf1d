// A simulated platform for tests: a virtual clock that advances instantly
// during waits, scripted local keys, an in-memory caller link that records
// every byte sent and feeds what the caller "types", the console grid in
// memory, and the host file system (tests work in temporary directories).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vesk::platform {

class SimClock : public Clock {
 public:
  uint32_t ticks() override;
  uint64_t milliseconds() override { return ms_; }
  void delayMs(uint32_t ms) override { advanceMs(ms); }
  DateTime now() override;

  void advanceMs(uint64_t ms);
  uint64_t elapsedMs() const { return ms_; }
  // Sets the wall-clock time at elapsed 0 (local time, no zone).
  void setDateTime(int year, int month, int day, int hour, int minute, int second,
                   int hundredths = 0);
  // Called after every advance (the simulated platform runs its schedule).
  std::function<void()> onAdvance;

 private:
  uint64_t ms_ = 0;
  int64_t baseSeconds_ = 0;  // days-from-civil based seconds of the base time
  int baseHundredths_ = 0;
};

class SimKeyboard : public Keyboard {
 public:
  bool keyWaiting() override { return !keys_.empty(); }
  uint8_t readKey() override;
  void press(uint8_t ch) { keys_.push_back(ch); }
  void pressExtended(uint8_t scan) {
    keys_.push_back(0);
    keys_.push_back(scan);
  }
  void type(const std::string& s) {
    for (char c : s) keys_.push_back(static_cast<uint8_t>(c));
  }
  size_t pending() const { return keys_.size(); }
  bool gone() const override { return hungUp; }
  bool hungUp = false;  // the sysop's terminal went away
  // readKey() with nothing queued would block forever in a real program;
  // here it advances the clock until the schedule supplies a key, and fails
  // the test by throwing after an hour of virtual time.
  SimClock* clock = nullptr;

 private:
  std::deque<uint8_t> keys_;
};

// The caller's side of a simulated line.
struct SimLine {
  bool available = true;     // the port can be opened
  bool carrier = true;
  bool dtr = true;
  bool dropCarrierOnDtr = true;  // the modem hangs up when DTR falls
  // False for a link the door cannot drop (as standard input and output):
  // lowering DTR only lets it go, and the carrier then reads as lost.
  bool dropsLine = true;
  // True for a link whose lost carrier ends a wait (a socket); false for a
  // serial line whose carrier a wait must look at.
  bool carrierWakes = false;
  bool outputEmpty = true;
  bool gaveUp = false;       // the link reports that it gave the caller up
  bool heldOnStall = false;  // the last holdOnStall the door asked for
  uint32_t speed = 0;
  std::string sent;          // every byte the door transmitted, in order
  std::deque<uint8_t> input; // bytes the caller has typed, not yet received
  int opens = 0, closes = 0, purges = 0, breaksStarted = 0, dtrLowered = 0;
  bool open = false;
  std::string form = "sim";  // what the link says it is (inheritForm)
  bool charsetUnknown = false;         // as a link set up with ":auto"
  std::optional<bool> translation;     // the last setCodePageTranslation

  void type(const std::string& s) {
    for (char c : s) input.push_back(static_cast<uint8_t>(c));
  }
};

class SimProcess : public Process {
 public:
  std::string programPath() override { return programPath_; }
  std::optional<std::string> getEnv(const std::string& name) override;
  int run(const RunRequest& request) override;
  bool terminationRequested() override { return terminate; }
  void speakerOff() override { ++speakerOffs; }
  void reportProblem(const std::string& text) override { problems.push_back(text); }

  std::string programPath_ = "/door/tolvarin";
  std::map<std::string, std::string> env;
  std::vector<RunRequest> runs;
  // Runs in place of the program; returns its exit status.
  std::function<int(const RunRequest&)> onRun;
  bool terminate = false;
  int speakerOffs = 0;
  std::vector<std::string> problems;  // what reportProblem was told
};

class SimPlatform : public Platform {
 public:
  SimPlatform();
  ~SimPlatform() override;

  Console& console() override { return console_; }
  Keyboard& keyboard() override { return keyboard_; }
  Clock& clock() override { return clock_; }
  FileSystem& files() override { return *files_; }
  Process& process() override { return process_; }
  std::unique_ptr<Link> openLink(uint16_t comPort) override;
  // The simulated line, whatever setting the drop file gave (kept in
  // handedOver).
  std::unique_ptr<Link> openHandedLink(const std::string& setting) override;
  HandleKind handleKind(int fd) override;
  // The sockets and terminals among `handles`, as the Linux platform finds
  // them among its descriptors ("stdio" for 0 and 1, "fd:N" else).
  std::vector<std::string> callerLinks() override;
  bool portNamed() const override { return portOption; }
  // Advances the clock by `maxWaitMs`, or only to the next scheduled event
  // when that comes sooner (as a real wait ends when input arrives).
  void releaseTimeSlice(Link* link, uint32_t maxWaitMs = kTimeSliceMs) override;
  void present() override { ++presents; }
  uint32_t random(uint32_t bound) override;
  bool noLocalKeys() const override { return noKeyboard; }

  // Runs `action` once the virtual clock reaches `atMs`.
  void at(uint64_t atMs, std::function<void()> action);
  // Replaces the file system (for example with a fault-injecting wrapper).
  void setFiles(std::unique_ptr<FileSystem> fs) { files_ = std::move(fs); }

  SimClock& simClock() { return clock_; }
  SimKeyboard& keys() { return keyboard_; }
  SimProcess& proc() { return process_; }
  SimLine line;
  std::optional<uint16_t> linkPort;  // when set, only this port opens
  std::vector<std::string> handedOver;         // settings openHandedLink was given
  std::map<int, HandleKind> handles;           // descriptors not listed are closed
  bool portOption = false;                     // as if --port named the link
  int presents = 0;
  int timeSlices = 0;
  bool noKeyboard = false;  // as a door run with no console at all
  uint32_t randomSeed = 12345;

 private:
  void runSchedule();

  Console console_;
  SimClock clock_;
  SimKeyboard keyboard_;
  SimProcess process_;
  std::unique_ptr<FileSystem> files_;
  std::multimap<uint64_t, std::function<void()>> schedule_;
};

}  // namespace vesk::platform
