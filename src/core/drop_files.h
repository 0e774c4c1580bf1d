// Drop files of the BBS packages that do not write RemoteAccess records:
// DOOR32.SYS, DOOR.SYS (52 lines, or the older 31), DORINFO<n>.DEF and
// CHAIN.TXT. Each is a short text file of one value a line; the reader checks
// every value it takes and turns a file it cannot trust into an error that
// names the file and line, never into a session with made-up values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
namespace platform {
class FileSystem;
}
class TextReader;

enum class DropFileKind { kDoor32, kDoorSys, kDorInfo, kChainTxt };

// How the host says the caller is connected.
enum class DropComm { kLocal, kSerial, kTelnet };

struct DropFile {
  DropFileKind kind = DropFileKind::kDoor32;
  std::string path;      // as it was opened
  std::string realName;  // never empty
  std::string alias;     // the real name when the file has none
  std::string location;
  uint16_t security = 0;
  uint16_t minutesLeft = 0;
  DropComm comm = DropComm::kLocal;
  // The descriptor a DOOR32.SYS names on line 2 (-1: none); a COM port
  // (1-based, 0 for none) for the others.
  int handle = -1;
  uint8_t comPort = 0;
  uint32_t baud = 0;
  bool ansi = false;
  bool avatar = false;
  uint16_t screenLength = 0;  // 0 when the file does not say
  uint8_t node = 0;           // 0 when the file does not say
  int32_t userRecord = -1;
  // DORINFO<n>.DEF's first three lines: the BBS's name and its sysop's
  // (empty for the other kinds).
  std::string bbsName, sysopName;
  // The file as read: DOOR.SYS is written back into these bytes.
  std::string text;
};

// Reading limits: a drop file is a few hundred bytes; anything far larger is
// not one.
inline constexpr size_t kDropFileMaxBytes = 16 * 1024;
inline constexpr size_t kDropLineMax = 255;

// The kind a file name says (the last path component, any case):
// door32.sys, door.sys, dorinfo<n>.def, chain.txt.
std::optional<DropFileKind> dropFileKindOf(std::string_view path);

// The BBS's and its sysop's names from the next three lines of a
// DORINFO<n>.DEF (RemoteAccess writes DORINFO1.DEF too): each line read up
// to 80 characters and trimmed, the sysop's first and last name joined by
// a blank. Nothing in them is checked.
void readDorInfoNames(TextReader& reader, std::string& bbsName, std::string& sysopName);

// Parses the text of a drop file of `kind`; `name` is how errors name it.
// False with `error` ("NAME line N: what is wrong") when it cannot be used.
bool parseDropFile(DropFileKind kind, std::string_view text, const std::string& name,
                   DropFile& out, std::string& error);

// Opens, reads (bounded) and parses `path`, whose kind comes from its name.
bool readDropFile(platform::FileSystem& fs, const std::string& path, DropFile& out,
                  std::string& error);

// The drop files present in `dir` (ends with a separator), one of each
// kind, in this order: DOOR32.SYS, DOOR.SYS, DORINFO<node>.DEF (else
// DORINFO1.DEF), CHAIN.TXT. Empty when there is none.
std::vector<std::string> findDropFiles(platform::FileSystem& fs, const std::string& dir,
                                       uint8_t node);

// Which file the door takes its caller from.
struct DropFileChoice {
  std::string path;  // the drop file; empty for a RemoteAccess session
  // A drop file the command line names that a RemoteAccess node's own
  // record overrides: to be logged, and otherwise ignored.
  std::string ignored;
  // Why the door cannot tell which file describes the caller (more than
  // one kind found by looking): the caller is refused. `path` is empty.
  std::string refusal;
};

// The file the door takes its caller from. A RemoteAccess node (`raSystem`,
// `raDir` the system directory the environment names, and the node's
// EXITINFO.BBS in `dir` or in `raDir`) is a RemoteAccess
// session whatever the command line names: EXITINFO.BBS is the record the
// BBS reads back, and a drop file named there is only noted in `ignored`.
// Else `option` (--dropfile), else an argument that names a drop file (in
// a RemoteAccess system only one that is there: its door command may name a
// file it does not write), else, with no RemoteAccess system, what `dir`
// holds: EXITINFO.BBS (alone or with DORINFO<n>.DEF, as RemoteAccess writes
// them) is a RemoteAccess session, one drop file is the session's, and
// more than one kind (a second one another account may have planted) is
// refused.
DropFileChoice chooseDropFile(platform::FileSystem& fs, const std::string& option,
                              const std::vector<std::string>& arguments, bool raSystem,
                              const std::string& raDir, const std::string& dir, uint8_t node);

// DOOR.SYS text with the caller's security level (line 15) and time left
// (lines 18, seconds, and 19, minutes) set; a line whose value is unchanged
// and every other byte stay as they were. The text as given when it has
// fewer than 19 lines.
std::string doorSysWithChanges(std::string_view text, uint16_t security, uint16_t minutesLeft);

}  // namespace vesk
