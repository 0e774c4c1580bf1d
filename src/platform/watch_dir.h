// Where a door offers its console to watchers: one Unix-domain socket per
// node, "node<N>", in a directory private to the door's account. The door,
// the vesk-watch client and the installation check all find the directory
// and judge it here, by the same rules.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vesk::platform::watch_dir {

using GetEnv = std::function<std::optional<std::string>(const std::string&)>;

// $VESK_WATCH_DIR when set, else $XDG_RUNTIME_DIR/vesk, else /tmp/vesk-UID
// (uid the account's). Empty settings count as unset.
std::string location(const GetEnv& getEnv, uid_t uid);

// Why `dir` must not hold the sockets, or empty when it is safe: it must be
// a directory itself (not a link to one), owned by `uid`, and neither
// readable, writable nor searchable by group or others (as tmux demands of
// its socket directory). With `create`, a missing directory is made (its
// last component only, mode 0700) first. A directory found unsafe is left
// as it is.
std::string problem(const std::string& dir, uid_t uid, bool create);

// The socket of node `node` in `dir`.
std::string socketPath(const std::string& dir, unsigned node);

// The node number of a directory entry named "node<N>" (N from 1 to 255,
// no leading zeros), or nullopt.
std::optional<unsigned> nodeOfName(const std::string& name);

}  // namespace vesk::platform::watch_dir
