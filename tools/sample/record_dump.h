// Field-by-field listings of RemoteAccess record files, for vesk-dump and
// its tests.
#pragma once

#include <iosfwd>
#include <string>

namespace vesk::sample {

enum class RecordKind { Unknown, ExitInfo, Config, Modem, Users, UserOn, Limits, Language };

// The record type a file holds, told by its name (any directory part is
// ignored; case does not matter).
RecordKind recordKindOf(const std::string& fileName);

// Lists every record of the file's bytes. A file of one record (EXITINFO.BBS,
// CONFIG.RA, MODEM.RA) is listed even when short, its missing tail as zeros;
// in the other files a partial last record is reported and left out. Returns
// 0 for a sound file, 1 when it was listed with warnings (empty, short,
// partial, overlong), 2 for an unknown kind.
int dumpRecordFile(RecordKind kind, const std::string& bytes, std::ostream& out);

}  // namespace vesk::sample
