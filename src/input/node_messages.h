// The messages other nodes left for this node, shown on a clear screen.
#pragma once

namespace vesk {
struct Runtime;
// Shows them as another caller's text, then clears the screen; nothing
// without a multi-node BBS or without messages.
void showNodeMessages(Runtime& rt);
}  // namespace vesk
