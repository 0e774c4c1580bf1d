// Placeholders for operations whose real definitions are being written;
// each real definition replaces its placeholder at link time. Every
// placeholder fails loudly. This file is removed once all are built.
#include <stdexcept>
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "bbsfiles/datetime_text.h"
#include "bbsfiles/language.h"
#include "bbsfiles/node_files.h"
#include "bbsfiles/run_command.h"
#include "gate/gate.h"
#include "input/file_display.h"
#include "input/hotkeys.h"
#include "input/keys.h"
#include "input/session_clock.h"
#include "input/status_line.h"
#include "platform/host_files.h"
#include "session/shutdown.h"
#include "session/startup.h"
#include "terminal/fossil.h"
#include "terminal/local_screen.h"
#include "terminal/remote_codes.h"
#include "terminal/text_device.h"
#include "util/multitasker.h"
#include "util/strings.h"
#include "util/write_at.h"
namespace vesk {
// The weak attribute lets an ordinary definition with the same signature win at link time without
// a duplicate symbol error. The parameter types are part of the linked name, so a definition
// taking, say, const std::string& for stored is a separate overload, and calls that match this
// declaration still reach the throw.
[[gnu::weak]] std::string dateText(Runtime& rt, std::string_view stored, uint8_t format) { throw std::logic_error("dateText is not built yet"); }
[[gnu::weak]] std::string todayText(Runtime& rt) { throw std::logic_error("todayText is not built yet"); }
// Two adjacent bools can be swapped without a compiler complaint: timeText(rt, true, false) asks
// for seconds without hundredths, and the reverse order compiles just as well.
[[gnu::weak]] std::string timeText(Runtime& rt, bool withSeconds, bool withHundredths) { throw std::logic_error("timeText is not built yet"); }
// Replacement works symbol by symbol, not by header. An object that defines openLanguage but not
// getText links cleanly, and the session then gets past the open and throws at the first text it
// fetches.
[[gnu::weak]] void openLanguage(Runtime& rt) { throw std::logic_error("openLanguage is not built yet"); }
[[gnu::weak]] std::string getText(Runtime& rt, uint16_t number) { throw std::logic_error("getText is not built yet"); }
[[gnu::weak]] void closeLanguage(Runtime& rt) { throw std::logic_error("closeLanguage is not built yet"); }
// Unlike getText this takes no Runtime, so it can be called before one exists. Both take the same
// 16-bit number, and a larger int wraps on the way in: 65537 arrives as 1.
[[gnu::weak]] std::string defaultText(uint16_t number) { throw std::logic_error("defaultText is not built yet"); }
[[gnu::weak]] void showNodeMessages(Runtime& rt) { throw std::logic_error("showNodeMessages is not built yet"); }
[[gnu::weak]] void writeUserDoes(Runtime& rt, std::string_view text) { throw std::logic_error("writeUserDoes is not built yet"); }
[[gnu::weak]] void deleteUserDoes(Runtime& rt) { throw std::logic_error("deleteUserDoes is not built yet"); }
// A string_view carries its own length and does not own its characters. A body that needs the text
// after the call returns has to copy it, because the caller may pass a temporary string.
[[gnu::weak]] void writeLog(Runtime& rt, std::string_view text) { throw std::logic_error("writeLog is not built yet"); }
// The state comes back as the same uint8_t that writePageState takes, so a value read here can be
// passed back without narrowing.
[[gnu::weak]] uint8_t readPageState(Runtime& rt) { throw std::logic_error("readPageState is not built yet"); }
[[gnu::weak]] void writePageState(Runtime& rt, uint8_t state) { throw std::logic_error("writePageState is not built yet"); }
[[gnu::weak]] bool pagingAllowed(Runtime& rt) { throw std::logic_error("pagingAllowed is not built yet"); }
[[gnu::weak]] void applyLimits(Runtime& rt, uint16_t level) { throw std::logic_error("applyLimits is not built yet"); }
// ExpandedCommand is returned by value, so its full definition has to be visible here even though
// the body only throws. A forward declaration in the header would not compile.
[[gnu::weak]] ExpandedCommand expandStarCodes(Runtime& rt, std::string_view line) { throw std::logic_error("expandStarCodes is not built yet"); }
[[gnu::weak]] void runCommand(Runtime& rt, std::string_view line) { throw std::logic_error("runCommand is not built yet"); }
// main calls this inside the callback it hands to runDoor, after copying the command line error
// into gate. With the weak body linked, the logic_error therefore leaves through that callback,
// and the gate steps below are not reached from here.
[[gnu::weak]] void gateMain(Runtime& rt, GateState& gate) { throw std::logic_error("gateMain is not built yet"); }
[[gnu::weak]] void gateSetup(Runtime& rt, GateState& gate) { throw std::logic_error("gateSetup is not built yet"); }
[[gnu::weak]] void lookUpCaller(Runtime& rt, GateState& gate) { throw std::logic_error("lookUpCaller is not built yet"); }
[[gnu::weak]] void checkLevelPasswords(Runtime& rt, GateState& gate) { throw std::logic_error("checkLevelPasswords is not built yet"); }
// No GateState is passed, unlike the steps around it, so anything the banner depends on has to be
// reachable through rt.
[[gnu::weak]] void showGateBanner(Runtime& rt) { throw std::logic_error("showGateBanner is not built yet"); }
// The parameter admits values up to 65535, so the type alone does not keep the number to two
// digits.
[[gnu::weak]] std::string twoDigit(uint16_t n) { throw std::logic_error("twoDigit is not built yet"); }
[[gnu::weak]] void challengeCaller(Runtime& rt, GateState& gate, const std::string& password) { throw std::logic_error("challengeCaller is not built yet"); }
[[gnu::weak]] void ejectIntruder(Runtime& rt, GateState& gate) { throw std::logic_error("ejectIntruder is not built yet"); }
[[gnu::weak]] void recordIntruder(Runtime& rt, GateState& gate) { throw std::logic_error("recordIntruder is not built yet"); }
// The name and the abort set are both string_view and sit side by side, so swapping them compiles.
// The order is file first, then keys.
[[gnu::weak]] uint8_t displayFile(Runtime& rt, std::string_view name, std::string_view abortSet, bool paged) { throw std::logic_error("displayFile is not built yet"); }
[[gnu::weak]] void installDefaultHotkeys(Runtime& rt) { throw std::logic_error("installDefaultHotkeys is not built yet"); }
[[gnu::weak]] bool pollKeys(Runtime& rt) { throw std::logic_error("pollKeys is not built yet"); }
[[gnu::weak]] uint8_t getKey(Runtime& rt) { throw std::logic_error("getKey is not built yet"); }
[[gnu::weak]] uint8_t waitForKeys(Runtime& rt, std::string_view set) { throw std::logic_error("waitForKeys is not built yet"); }
[[gnu::weak]] void flushKeys(Runtime& rt) { throw std::logic_error("flushKeys is not built yet"); }
// The 16-bit count holds at most 65535 ms. A longer delay wraps without an error, so 70000 arrives
// as 4464; plainDelay takes 32 bits and receives 70000 intact.
[[gnu::weak]] void doorDelay(Runtime& rt, uint16_t ms) { throw std::logic_error("doorDelay is not built yet"); }
// The view is valid only while the caller's characters live, so a set that has to outlast this
// call must be copied. abortKeyHit and waitAbortKey take no set of their own.
[[gnu::weak]] void setAbortKeys(Runtime& rt, std::string_view set) { throw std::logic_error("setAbortKeys is not built yet"); }
[[gnu::weak]] bool abortKeyHit(Runtime& rt) { throw std::logic_error("abortKeyHit is not built yet"); }
[[gnu::weak]] uint8_t waitAbortKey(Runtime& rt) { throw std::logic_error("waitAbortKey is not built yet"); }
[[gnu::weak]] void plainDelay(Runtime& rt, uint32_t ms) { throw std::logic_error("plainDelay is not built yet"); }
[[gnu::weak]] void updateClock(Runtime& rt) { throw std::logic_error("updateClock is not built yet"); }
[[gnu::weak]] void sessionTick(Runtime& rt) { throw std::logic_error("sessionTick is not built yet"); }
// The count is signed, so a negative value can be passed to take minutes away. The range ends at
// 32767: 40000 would arrive as -25536 and reverse the direction of the change.
[[gnu::weak]] void adjustTime(Runtime& rt, int16_t minutes) { throw std::logic_error("adjustTime is not built yet"); }
[[gnu::weak]] void defaultTimeWarning(Runtime& rt, uint16_t minutesLeft) { throw std::logic_error("defaultTimeWarning is not built yet"); }
[[gnu::weak]] bool defaultInactivity(Runtime& rt, uint16_t idleMinutes) { throw std::logic_error("defaultInactivity is not built yet"); }
// Of the functions declared in status_line.h, only this one and refreshStatus have a weak body
// here. A call to statusColour or callerAge with no definition linked fails at link time instead
// of throwing at run time.
[[gnu::weak]] void showStatusPage(Runtime& rt, uint8_t page) { throw std::logic_error("showStatusPage is not built yet"); }
[[gnu::weak]] void refreshStatus(Runtime& rt) { throw std::logic_error("refreshStatus is not built yet"); }
[[gnu::weak]] int endDoor(Runtime& rt, const DoorExit& exit) { throw std::logic_error("endDoor is not built yet"); }
[[gnu::weak]] void writeExitInfo(Runtime& rt) { throw std::logic_error("writeExitInfo is not built yet"); }
[[gnu::weak]] void updateUserOn(Runtime& rt) { throw std::logic_error("updateUserOn is not built yet"); }
[[gnu::weak]] void initRuntime(Runtime& rt) { throw std::logic_error("initRuntime is not built yet"); }
[[gnu::weak]] void openDoor(Runtime& rt) { throw std::logic_error("openDoor is not built yet"); }
[[gnu::weak]] void detectBbs(Runtime& rt) { throw std::logic_error("detectBbs is not built yet"); }
// Both strings have the same type, so the compiler cannot catch a swap of the file name and the
// environment variable name.
[[gnu::weak]] bool bbsFileExists(Runtime& rt, const std::string& name, const std::string& envVar) { throw std::logic_error("bbsFileExists is not built yet"); }
[[gnu::weak]] void loadRaConfig(Runtime& rt) { throw std::logic_error("loadRaConfig is not built yet"); }
[[gnu::weak]] void readExitInfo(Runtime& rt) { throw std::logic_error("readExitInfo is not built yet"); }
[[gnu::weak]] void readNodeInfo(Runtime& rt) { throw std::logic_error("readNodeInfo is not built yet"); }
[[gnu::weak]] void setPort(Runtime& rt, uint16_t port) { throw std::logic_error("setPort is not built yet"); }
[[gnu::weak]] void openPort(Runtime& rt) { throw std::logic_error("openPort is not built yet"); }
// Called from a destructor, which is noexcept by default, this throw would end the program through
// std::terminate instead of reaching a handler. The same holds for the other cleanup calls here,
// such as restoreStandardStreams.
[[gnu::weak]] void closePort(Runtime& rt) { throw std::logic_error("closePort is not built yet"); }
[[gnu::weak]] uint16_t portStatus(Runtime& rt) { throw std::logic_error("portStatus is not built yet"); }
[[gnu::weak]] void sendChar(Runtime& rt, uint8_t ch) { throw std::logic_error("sendChar is not built yet"); }
[[gnu::weak]] void sendString(Runtime& rt, std::string_view s) { throw std::logic_error("sendString is not built yet"); }
// All 256 values of the return type can be received data, which leaves none to mean that nothing
// arrived. charWaiting answers that question separately.
[[gnu::weak]] uint8_t receiveChar(Runtime& rt) { throw std::logic_error("receiveChar is not built yet"); }
[[gnu::weak]] bool charWaiting(Runtime& rt) { throw std::logic_error("charWaiting is not built yet"); }
[[gnu::weak]] bool carrierPresent(Runtime& rt) { throw std::logic_error("carrierPresent is not built yet"); }
[[gnu::weak]] void drainOutput(Runtime& rt) { throw std::logic_error("drainOutput is not built yet"); }
[[gnu::weak]] void purgeOutput(Runtime& rt) { throw std::logic_error("purgeOutput is not built yet"); }
[[gnu::weak]] void setDtr(Runtime& rt, bool raise) { throw std::logic_error("setDtr is not built yet"); }
[[gnu::weak]] void startLink(Runtime& rt) { throw std::logic_error("startLink is not built yet"); }
[[gnu::weak]] std::string avatarFilter(Runtime& rt, uint8_t ch) { throw std::logic_error("avatarFilter is not built yet"); }
[[gnu::weak]] void renderLocal(Runtime& rt, uint8_t ch) { throw std::logic_error("renderLocal is not built yet"); }
// The caller owns the returned block, and dropping the pointer frees the saved screen without
// restoring it.
[[gnu::weak]] std::unique_ptr<ScreenSaveBlock> saveScreen(Runtime& rt, uint8_t left, uint8_t top, uint8_t width, uint8_t height) { throw std::logic_error("saveScreen is not built yet"); }
// The block is taken by value, so the caller has to std::move it in and cannot use it again. It is
// freed when the call ends, even when the call ends by throwing.
[[gnu::weak]] void restoreScreen(Runtime& rt, std::unique_ptr<ScreenSaveBlock> block) { throw std::logic_error("restoreScreen is not built yet"); }
[[gnu::weak]] void updateRemoteColor(Runtime& rt) { throw std::logic_error("updateRemoteColor is not built yet"); }
[[gnu::weak]] void setForeground(Runtime& rt, uint8_t color) { throw std::logic_error("setForeground is not built yet"); }
[[gnu::weak]] void setBackground(Runtime& rt, uint8_t color) { throw std::logic_error("setBackground is not built yet"); }
[[gnu::weak]] void lowVideo(Runtime& rt) { throw std::logic_error("lowVideo is not built yet"); }
[[gnu::weak]] void highVideo(Runtime& rt) { throw std::logic_error("highVideo is not built yet"); }
// This free function acts on a Runtime and is separate from Console::gotoXY, which takes ints.
// Coordinates narrow to 8 bits here, so an x of 257 arrives as 1.
[[gnu::weak]] void gotoXY(Runtime& rt, uint8_t x, uint8_t y) { throw std::logic_error("gotoXY is not built yet"); }
[[gnu::weak]] void clearScreen(Runtime& rt) { throw std::logic_error("clearScreen is not built yet"); }
[[gnu::weak]] void clearToEol(Runtime& rt) { throw std::logic_error("clearToEol is not built yet"); }
// The character comes before the count and both are uint8_t, so a swapped pair compiles. The count
// tops out at 255; 300 arrives as 44. charString keeps the same order but takes an int count.
[[gnu::weak]] void repeatChar(Runtime& rt, uint8_t ch, uint8_t count) { throw std::logic_error("repeatChar is not built yet"); }
[[gnu::weak]] void installTextDevice(Runtime& rt) { throw std::logic_error("installTextDevice is not built yet"); }
[[gnu::weak]] void restoreStandardStreams(Runtime& rt) { throw std::logic_error("restoreStandardStreams is not built yet"); }
[[gnu::weak]] void processOutput(Runtime& rt, std::string_view buffered) { throw std::logic_error("processOutput is not built yet"); }
[[gnu::weak]] std::string interpretCode(Runtime& rt, uint8_t ch) { throw std::logic_error("interpretCode is not built yet"); }
[[gnu::weak]] void detectMultitasker(Runtime& rt) { throw std::logic_error("detectMultitasker is not built yet"); }
[[gnu::weak]] void releaseTimeSlice(Runtime& rt) { throw std::logic_error("releaseTimeSlice is not built yet"); }
[[gnu::weak]] std::string numText(int32_t n) { throw std::logic_error("numText is not built yet"); }
[[gnu::weak]] std::string charString(uint8_t ch, int count) { throw std::logic_error("charString is not built yet"); }
// The width is unsigned, so a negative int from a subtraction becomes an enormous width instead of
// zero. Callers have to clamp before the call.
[[gnu::weak]] std::string padLeft(std::string_view s, size_t width, char fill) { throw std::logic_error("padLeft is not built yet"); }
[[gnu::weak]] std::string alignRight(std::string_view s, size_t width) { throw std::logic_error("alignRight is not built yet"); }
[[gnu::weak]] std::string padRight(std::string_view s, size_t width, char fill) { throw std::logic_error("padRight is not built yet"); }
[[gnu::weak]] std::string alignLeft(std::string_view s, size_t width) { throw std::logic_error("alignLeft is not built yet"); }
// Taking uint8_t keeps characters above 127 positive where plain char is signed: a char holding
// -124 arrives as 132.
[[gnu::weak]] bool isBlank(uint8_t ch) { throw std::logic_error("isBlank is not built yet"); }
[[gnu::weak]] std::string trimLeft(std::string_view s) { throw std::logic_error("trimLeft is not built yet"); }
[[gnu::weak]] std::string trimRight(std::string_view s) { throw std::logic_error("trimRight is not built yet"); }
[[gnu::weak]] std::string trim(std::string_view s) { throw std::logic_error("trim is not built yet"); }
[[gnu::weak]] uint8_t lastChar(std::string_view s) { throw std::logic_error("lastChar is not built yet"); }
[[gnu::weak]] std::string withBackslash(std::string_view path) { throw std::logic_error("withBackslash is not built yet"); }
[[gnu::weak]] uint8_t upCase(uint8_t ch) { throw std::logic_error("upCase is not built yet"); }
[[gnu::weak]] std::string upperCase(std::string_view s) { throw std::logic_error("upperCase is not built yet"); }
[[gnu::weak]] int32_t textToNum(std::string_view s) { throw std::logic_error("textToNum is not built yet"); }
[[gnu::weak]] std::string hexByte(uint8_t b) { throw std::logic_error("hexByte is not built yet"); }
// Each possible result is also a valid byte, so the return value cannot tell bad input from a
// genuine value such as 0.
[[gnu::weak]] uint8_t hexToByte(std::string_view s) { throw std::logic_error("hexToByte is not built yet"); }
[[gnu::weak]] std::string flagsText(uint8_t b) { throw std::logic_error("flagsText is not built yet"); }
// Column comes before row, the same order as x and y in gotoXY, but both are ints, so large or
// negative positions arrive unchanged.
[[gnu::weak]] void writeAt(Runtime& rt, int column, int row, std::string_view text) { throw std::logic_error("writeAt is not built yet"); }
}  // namespace vesk
namespace vesk::platform {
// These two belong to vesk::platform, and the namespace is part of the linked name. A definition
// placed directly in vesk would leave this body in force. The lookup is taken by value, so the
// function has its own copy that it can move into the object it returns.
[[gnu::weak]] std::unique_ptr<FileSystem> makeHostFileSystem(EnvLookup env) { throw std::logic_error("makeHostFileSystem is not built yet"); }
// The lookup is borrowed by reference here, for the length of the call, while makeHostFileSystem
// takes its own. The mapped path comes back as a new string, and the const input path stays as it
// was.
[[gnu::weak]] std::string mapHostPath(const std::string& path, const EnvLookup& env) { throw std::logic_error("mapHostPath is not built yet"); }
}  // namespace vesk::platform
