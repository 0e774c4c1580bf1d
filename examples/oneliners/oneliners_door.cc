#include <string>
#include <string_view>
#include <vector>

#include "oneliners_door.h"

namespace {

constexpr std::size_t kTailBytes = 8192;
constexpr std::size_t kShown = 10;
constexpr std::size_t kLineLength = 60;

struct Entry {
  std::string name, text;
};

// Tabs and line ends would break the file's layout.
std::string flattened(std::string s) {
  for (char& c : s) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

// The last `most` entries of the wall's tail. The first line is dropped
// when the tail was cut, since it may start in the middle of an entry.
std::vector<Entry> lastEntries(const std::string& tail, bool cut, std::size_t most) {
  std::vector<Entry> entries;
  std::size_t at = 0;
  if (cut) {
    at = tail.find('\n');
    at = at == std::string::npos ? tail.size() : at + 1;
  }
  while (at < tail.size()) {
    std::size_t end = tail.find('\n', at);
    if (end == std::string::npos) break;  // no line end: not a whole entry
    std::string_view line(tail.data() + at, end - at);
    if (std::size_t tab = line.find('\t'); tab != std::string_view::npos) {
      entries.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
    }
    at = end + 1;
  }
  if (entries.size() > most) entries.erase(entries.begin(), entries.end() - most);
  return entries;
}

void drawTitle(vesk::Door& door) {
  door.clearScreen();
  if (door.showFile("ONELINER", false) != vesk::ShowResult::NotFound) {
    return;
  }
  door.setColor(vesk::Color::White, vesk::Color::Blue);
  door.moveCursor(1, 1);
  door.write(std::string(79, ' '));
  door.moveCursor(30, 1);
  door.write("The One-Liners Wall");
  door.setColor(vesk::Color::LightCyan, vesk::Color::Black);
  door.moveCursor(1, 2);
  door.writeLine(std::string(79, '\xC4'));  // a line of code page 437 dashes
}

void drawWall(vesk::Door& door, const std::vector<Entry>& entries) {
  int row = 4;
  if (entries.empty()) {
    door.moveCursor(3, row);
    door.setColor(vesk::Color::DarkGray);
    door.write("The wall is empty. Be the first!");
  }
  for (const Entry& e : entries) {
    door.moveCursor(3, row++);
    door.setColor(vesk::Color::Yellow);
    door.writeLiteral(e.name.substr(0, 20));
    door.moveCursor(25, row - 1);
    door.setColor(vesk::Color::LightGray);
    door.writeLiteral(e.text.substr(0, kLineLength));
  }
  door.moveCursor(1, 16);
}

}  // namespace

void oneLinersDoor(vesk::Door& door) {
  door.setStatusCredits("The One-Liners Wall", "an example door of the vesk runtime");
  const std::string wall = door.programDirectory() + "oneliners.dat";
  // One byte more than is kept tells whether the tail was cut.
  const std::string tail = door.readFileTail(wall, kTailBytes + 1).value_or("");

  drawTitle(door);
  drawWall(door, lastEntries(tail, tail.size() > kTailBytes, kShown));

  door.setColor(vesk::Color::LightGreen);
  door.write("Add a line to the wall (Y/N)? ");
  const int answer = door.waitForKey("YyNn\r");
  if (answer != 'Y' && answer != 'y') {
    door.writeLine("No");
    return;
  }
  door.writeLine("Yes");
  door.setColor(vesk::Color::LightGray);
  door.write("Your line: ");
  const std::string text = flattened(door.readLine(kLineLength));
  if (text.find_first_not_of(' ') == std::string::npos) return;

  const std::string entry = flattened(door.caller().name) + "\t" + text + "\n";
  if (door.appendToFile(wall, entry)) {
    door.log("oneliners: " + door.caller().name + " wrote on the wall");
    door.setColor(vesk::Color::LightGreen);
    door.writeLine("Thank you, your line is on the wall.");
  } else {
    door.setColor(vesk::Color::LightRed);
    door.writeLine("Sorry, the wall cannot be written just now.");
  }
  door.pause(500);
}
