// Checked access to the BBS's shared files: opens that honour the session's
// file mode, whole-record and up-to-n reads, and DOS text files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "vesk/text_reader.h"

namespace vesk {
struct Runtime;

// DOS file mode bytes used by the runtime.
inline constexpr uint8_t kModeDefault = 0x02;        // read/write, compatibility
inline constexpr uint8_t kModeReadWriteDenyAll = 0x12;
inline constexpr uint8_t kModeReadDenyWrite = 0x20;
inline constexpr uint8_t kModeReadWriteDenyWrite = 0x22;
inline constexpr uint8_t kModeReadDenyNone = 0x40;
inline constexpr uint8_t kModeReadWriteDenyNone = 0x42;
inline constexpr uint8_t kModeWriteDenyAll = 0x11;

// Opens an existing file with fileMode set to `mode`, and puts fileMode back
// to 2 right after, as every shared open does. Null when the open failed;
// `error` (when given) receives the DOS error number.
std::unique_ptr<platform::File> openShared(Runtime& rt, const std::string& path, uint8_t mode,
                                           int* error = nullptr);
// The same with the link rule given: Links::kRefuse for a file read from a
// shared directory and shown to the caller.
std::unique_ptr<platform::File> openShared(Runtime& rt, const std::string& path, uint8_t mode,
                                           platform::Links links, int* error = nullptr);

// Reads up to n bytes into dst; bytes past a short file are left unchanged.
// Returns 0 or the error number.
int readUpTo(platform::File& f, uint8_t* dst, size_t n, size_t* got = nullptr);

// Reads exactly n bytes (one whole record): 100 when the file ends first.
int readRecord(platform::File& f, uint8_t* dst, size_t n);

// The most of a text file read whole: far more than any configuration or
// drop file holds, and a bound on what a huge file planted in a shared
// directory can make the door hold in memory.
inline constexpr size_t kTextFileLimit = size_t{1} << 20;

// The whole content of an open file, stopping at a ^Z, or at `limit` bytes:
// `cut` (when given) then tells whether text before a ^Z was left unread.
// Returns 0 or the error.
int readAllText(platform::File& f, std::string& out, size_t limit = kTextFileLimit,
                bool* cut = nullptr);

}  // namespace vesk
