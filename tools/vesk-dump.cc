// vesk-dump FILE: shows a RemoteAccess record file field by field, so a sysop
// can see what the BBS and the door wrote. The record type comes from the
// file name (EXITINFO.BBS, USERS.BBS, USERON.BBS, CONFIG.RA, MODEM.RA,
// LIMITS.RA, LANGUAGE.RA, without regard to case). Exit code 0 for a sound
// file, 1 when it was dumped with warnings (short, partial record), 2 when it
// could not be dumped at all.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "sample/record_dump.h"

namespace {

void usage(std::ostream& out) {
  out << "usage: vesk-dump FILE\n"
         "       vesk-dump --help\n"
         "  FILE is one of EXITINFO.BBS, USERS.BBS, USERON.BBS, CONFIG.RA, MODEM.RA,\n"
         "  LIMITS.RA, LANGUAGE.RA (the name tells the record type; case does not matter)\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vesk::sample;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    usage(std::cout);
    return 0;
  }
  if (argc != 2) {
    usage(std::cerr);
    return 2;
  }
  const std::string path = argv[1];
  const RecordKind kind = recordKindOf(path);
  if (kind == RecordKind::Unknown) {
    std::cerr << "vesk-dump: " << path << ": not a record file this tool knows by name\n";
    usage(std::cerr);
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "vesk-dump: cannot open " << path << "\n";
    return 2;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::cerr << "vesk-dump: cannot read " << path << "\n";
    return 2;
  }
  return dumpRecordFile(kind, bytes, std::cout);
}
