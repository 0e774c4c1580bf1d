// Showing the messages other nodes left for this node: another caller's
// text, written through the text device with the codes that act (run a
// command, open a file, hang up, wait) refused, then a clear screen.
#include "input/node_messages.h"

#include <cstdint>
#include <string>

#include "bbsfiles/node_files.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "core/text_output.h"
#include "input/keys.h"
#include "terminal/remote_codes.h"

namespace vesk {
namespace {

constexpr uint8_t kWaitForEnter = 1;

// While a node message is shown its text comes from another caller: the
// codes that run a command or open a file must not act on it. The guard also
// keeps the clear screen that follows from showing the messages again.
class UntrustedText {
 public:
  explicit UntrustedText(Runtime& rt)
      : rt_(rt), wasUntrusted_(rt.codes.untrustedText) {
    rt_.codes.untrustedText = true;
    rt_.session.nodeMessagesShowing = true;
  }
  ~UntrustedText() {
    // A control code the message left unfinished must not be completed by
    // the door's own output that follows.
    TextCodeState& c = rt_.codes;
    c.codeBuffer.clear();
    c.ctrlFPending = false;
    c.ctrlKPending = false;
    c.hexAttrBuffer.clear();
    c.langTextBuffer.clear();
    c.displayNameBuffer.clear();
    c.shellCommandBuffer.clear();
    c.untrustedText = wasUntrusted_;
    rt_.session.nodeMessagesShowing = false;
  }
  UntrustedText(const UntrustedText&) = delete;
  UntrustedText& operator=(const UntrustedText&) = delete;

 private:
  Runtime& rt_;
  bool wasUntrusted_;
};

}  // namespace

void showNodeMessages(Runtime& rt) {
  if (!rt.session.raConfig.multiLine()) return;
  // The clear screen at the end calls back here; the message file was just
  // shown (and may not have been deletable), so that call has nothing to do.
  if (rt.session.nodeMessagesShowing) return;

  std::string content;
  if (!takeNodeMessages(rt, content)) return;
  {
    UntrustedText guard(rt);
    TextReader reader(std::move(content));
    // The message's mark makes the door wait for Enter, once: another
    // caller's text must not hold this caller up with a wait per mark.
    bool waited = false;
    while (!reader.eof()) {
      for (char ch : reader.readLine(255)) {
        if (static_cast<uint8_t>(ch) == kWaitForEnter) {
          if (waited) continue;
          waited = true;
          waitForKeys(rt, "\r");
        } else {
          writeText(rt, std::string_view(&ch, 1));
        }
      }
      writeText(rt, "\r\n");
    }
    removeTakenNodeMessages(rt);
    clearScreen(rt);
  }
}

}  // namespace vesk
