// Where the BBS names its RemoteAccess system directory.
#pragma once

#include <optional>
#include <string>

namespace vesk {

// The RemoteAccess system directory (where CONFIG.RA is) that the BBS names
// in the door's environment, read as the BBS itself reads it: EleBBS names
// it in ELEBBS and reads RA only when ELEBBS is not set; RemoteAccess names
// it in RA. Empty when neither names one. `env` looks a variable up
// (std::optional<std::string> for a name).
template <class Lookup>
std::string raSystemDirectory(const Lookup& env) {
  if (std::optional<std::string> eleBbs = env("ELEBBS"); eleBbs && !eleBbs->empty()) {
    return *eleBbs;
  }
  return env("RA").value_or("");
}

}  // namespace vesk
