#include "guess_door.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vesk::Color;
using vesk::Door;

constexpr int kMostGuesses = 7;
constexpr unsigned kGuessTimeMs = 30'000;       // for each guess
constexpr unsigned kPlayAgainTimeMs = 10'000;  // no answer: back to the menu
constexpr unsigned kLockWaitMs = 3'000;
constexpr std::size_t kTableSize = 5;
constexpr std::size_t kTableBytes = 4096;
const char* const kMenuScreen = "GUESSMNU";
const char* const kChoices = "PHQ";

struct Score {
  std::string name;
  int points = 0;
};

std::string tablePath(Door& door) { return door.programDirectory() + "scores.dat"; }

// The table as the file holds it: a line per score, the points, a tab, the
// name. Lines that do not read so are left out.
std::vector<Score> parseTable(const std::string& text) {
  std::vector<Score> scores;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    try {
      scores.push_back({line.substr(tab + 1), std::stoi(line.substr(0, tab))});
    } catch (const std::logic_error&) {
      // not a number: not a score
    }
  }
  return scores;
}

std::string tableText(const std::vector<Score>& scores) {
  std::string text;
  for (const Score& s : scores) text += std::to_string(s.points) + "\t" + s.name + "\n";
  return text;
}

// Puts the caller's score into the shared table: read, change and write
// back under the table's lock, so a score another node writes meanwhile is
// kept. False when the table could not be changed.
bool recordScore(Door& door, int points) {
  const std::string path = tablePath(door);
  int error = 0;
  vesk::FileLock lock = door.lockFile(path, kLockWaitMs, &error);
  if (!lock) return false;
  std::vector<Score> scores;
  if (auto text = door.readFile(path, kTableBytes, &error)) {
    scores = parseTable(*text);
  } else if (error != 2) {  // no table yet is an empty one
    return false;
  }
  scores.push_back({door.caller().name, points});
  std::stable_sort(scores.begin(), scores.end(),
                   [](const Score& a, const Score& b) { return a.points > b.points; });
  if (scores.size() > kTableSize) scores.resize(kTableSize);
  return door.replaceFile(path, tableText(scores), &error);
}

void drawTitle(Door& door, const std::string& title) {
  door.clearScreen();
  door.setColor(Color::White, Color::Blue);
  door.print("{:^60}", title);
  door.setColor(Color::LightGray);
}

void showScores(Door& door) {
  drawTitle(door, "Best guessers");
  const auto text = door.readFile(tablePath(door), kTableBytes);
  const std::vector<Score> scores = text ? parseTable(*text) : std::vector<Score>{};
  door.moveCursor(1, 3);
  if (scores.empty()) door.printLine("`A14:Nobody has won yet.`A7:");
  for (std::size_t i = 0; i < scores.size(); ++i) {
    door.printLine("  {}. `A11:{:<36}`A14:{:>4}`A7:", i + 1, scores[i].name, scores[i].points);
  }
  door.moveCursor(1, 10);
  door.write("Press any key...");
  door.getKey();
}

// One game; the points won (0 for none).
int play(Door& door, int number) {
  drawTitle(door, "Guess the number");
  door.moveCursor(1, 3);
  door.printLine("I am thinking of a number from 1 to 100. You have {} tries,", kMostGuesses);
  door.printLine("{} seconds each. Esc gives up.", kGuessTimeMs / 1000);
  for (int guess = 1; guess <= kMostGuesses; ++guess) {
    door.moveCursor(1, 5 + guess);
    door.print("Guess {}: ", guess);
    vesk::LineField field;
    field.maxLength = 3;
    field.width = 4;
    field.foreground = Color::Yellow;
    field.background = Color::Blue;
    field.timeoutMs = kGuessTimeMs;
    const vesk::EditedLine typed = door.editLine(field);
    door.moveCursor(16, 5 + guess);
    if (typed.end == vesk::LineEnd::Cancelled) {
      door.printLine("`A12:You gave up: it was {}.`A7:", number);
      return 0;
    }
    if (typed.end == vesk::LineEnd::TimedOut) {
      door.printLine("`A12:Too slow!`A7:");
      continue;
    }
    int value = 0;
    try {
      value = std::stoi(typed.text);
    } catch (const std::logic_error&) {
      door.printLine("That is no number.");
      continue;
    }
    if (value == number) {
      const int points = (kMostGuesses + 1 - guess) * 10;
      door.printLine("`A10:Right, in {} {}! {} points.`A7:", guess, guess == 1 ? "try" : "tries",
                     points);
      return points;
    }
    door.printLine("{}", value < number ? "Higher." : "Lower.");
  }
  door.moveCursor(1, 14);
  door.printLine("`A12:Out of tries: it was {}.`A7:", number);
  return 0;
}

// The door's own menu, for a BBS without the sysop's screen.
void drawMenu(Door& door) {
  drawTitle(door, "Guess the number");
  door.moveCursor(10, 4);
  door.print("`A14:P`A7:  Play");
  door.moveCursor(10, 5);
  door.print("`A14:H`A7:  Best guessers");
  door.moveCursor(10, 6);
  door.print("`A14:Q`A7:  Back to {}", door.bbsName().empty() ? "the BBS" : door.bbsName());
  door.moveCursor(10, 8);
  door.write("Your choice: ");
}

}  // namespace

void guessDoor(Door& door, const std::function<int()>& pickNumber) {
  door.setStatusCredits("Guess the number", "a vesk example door");
  // The time warnings in the top right corner, over nothing the game draws
  // there, the cursor and colour kept for the layout underneath.
  door.onTimeWarning([](Door& d, int minutesLeft) {
    d.saveCursor();
    d.moveCursor(62, 1);
    d.setColor(Color::Yellow, Color::Red);
    if (minutesLeft > 0) {
      d.print(" {} minute{} left ", minutesLeft, minutesLeft == 1 ? "" : "s");
    } else {
      d.print("{:^18}", "Time is up!");
    }
    d.restoreCursor();
  });
  for (;;) {
    int choice = door.menu(kMenuScreen, kChoices);
    if (choice == 0) {
      drawMenu(door);
      choice = door.waitForKey(kChoices, true);
    }
    if (choice == 'Q') return;
    if (choice == 'H') {
      showScores(door);
      continue;
    }
    bool again = true;
    while (again) {
      const int points = play(door, pickNumber());
      if (points > 0 && !recordScore(door, points)) {
        door.printLine("The score table is busy: your score could not be kept.");
      }
      door.moveCursor(1, 16);
      door.write("Play again (Y/N)? ");
      const auto key = door.getKeyWithin(kPlayAgainTimeMs);
      again = key && (*key == 'y' || *key == 'Y');
    }
  }
}
