// The session's end: the end-of-program handler that hands the caller back to
// the BBS in good order, and the write-backs of EXITINFO.BBS and USERON.BBS.
#include "session/shutdown.h"

#include <exception>
#include <string>

#include "bbsfiles/datetime_text.h"
#include "bbsfiles/language.h"
#include "bbsfiles/node_files.h"
#include "core/file_access.h"
#include "core/runtime.h"
#include "core/text_output.h"
#include "input/status_line.h"
#include "session/drop_session.h"
#include "terminal/fossil.h"
#include "terminal/text_device.h"
#include "util/strings.h"

namespace vesk {
namespace {

std::string hexWord(uint16_t v) {
  return hexByte(static_cast<uint8_t>(v >> 8)) + hexByte(static_cast<uint8_t>(v));
}

// Runs one step of the end whose failure must not keep the later steps (the
// caller's data written back above all) from running: an end requested from
// inside it (a carrier lost while the last output drains) or an error of a
// part that could not be set up is let go.
template <class Step>
void tidyStep(Step&& step) {
  try {
    step();
  } catch (const DoorExit&) {
  } catch (const std::exception&) {
  }
}

}  // namespace

std::string runtimeErrorText(const DoorExit& exit) {
  return "Runtime error " + numText(exit.code) + " at " + hexWord(exit.place.unit) + ":" +
         hexWord(exit.place.line) + " within door, back to the BBS.";
}

void logFatalEnd(Runtime& rt, const DoorExit& exit, std::string_view cause) {
  if (rt.fatalEndLogged || !rt.session.doorOpen || !exit.fatal || exit.code <= 0) return;
  rt.fatalEndLogged = true;
  tidyStep([&] {
    if (!cause.empty()) {
      // One line of the log: a line end or other control code in the text
      // would start a line of its own.
      std::string text(cause);
      for (char& c : text) {
        if (static_cast<uint8_t>(c) < 32 || c == 127) c = '?';
      }
      writeLog(rt, "Door ended by an exception: " + text);
    }
    writeLog(rt, runtimeErrorText(exit));
  });
}

int endDoor(Runtime& rt, const DoorExit& exit) {
  // The handler runs once; an end requested again (from a destructor, or a
  // second catch) only returns its code.
  if (rt.endDoorRunning) return exit.code;
  rt.endDoorRunning = true;

  DoorSession& s = rt.session;
  try {
    if (s.doorOpen) {
      // The status line comes off the screen, but the page in use is what
      // the BBS finds in EXITINFO.BBS.
      const uint8_t page = s.exitInfo.statusPage();
      tidyStep([&] { showStatusPage(rt, 10); });
      s.exitInfo.setStatusPage(page);

      logFatalEnd(rt, exit);
      // The text device holds nothing back: what was written has gone out
      // (and onto the local screen) before the link is released.
      tidyStep([&] {
        if (carrierPresent(rt)) drainOutput(rt);
      });
      if (!s.localLogin) tidyStep([&] { closePort(rt); });
      tidyStep([&] { closeLanguage(rt); });

      // An end requested here (EXITINFO.BBS not read at start, or not
      // writable) or a write error ends the program at once.
      writeExitInfo(rt);

      tidyStep([&] { restoreStandardStreams(rt); });
      tidyStep([&] { deleteUserDoes(rt); });
    }
    rt.env.process().speakerOff();
    if (int err = rt.env.files().changeDir(s.initialDir); err != 0) fatalError(err);
  } catch (const DoorExit& inner) {
    return inner.code;
  }
  return exit.code;
}

void writeExitInfo(Runtime& rt) {
  DoorSession& s = rt.session;
  if (s.dropFileSession) {
    writeDropFileBack(rt);
    return;
  }
  if (!s.exitInfoLoaded) endProgram(0);
  auto f = openShared(rt, s.exitInfoPath, kModeReadWriteDenyAll);
  if (!f) {
    for (const std::string& part :
         {std::string("Error while opening: "), s.exitInfoPath, std::string(" (Write)\r\n"),
          std::string("Please check this out and run again.\r\n"), std::string("\a\a\a")}) {
      writeText(rt, part);
    }
    reportProblem(rt, "Error while opening: " + s.exitInfoPath + " (Write)");
    endProgram(0);
  }
  s.exitInfo.setWriteTime(timeText(rt, false, false));
  // Record 0: the first 2363 bytes, in one write; whatever the file holds
  // after them stays.
  if (int err = f->seek(0); err != 0) fatalError(err);
  if (int err = f->write(s.exitInfo.data(), ExitInfoRecord::kSize); err != 0) fatalError(err);
  if (int err = f->close(); err != 0) fatalError(err);
}

void updateUserOn(Runtime& rt) {
  DoorSession& s = rt.session;
  // Without a record of the caller read at start-up, userOnIndex points at
  // the first record, which belongs to whatever node uses it: nothing is
  // written.
  if (!s.userOnFound) return;
  s.userOn.setName(s.exitInfo.name());
  s.userOn.setHandle(s.exitInfo.handle());
  s.userOn.setCity(s.exitInfo.location());
  auto f = openShared(rt, s.raSystemDir + "UserOn.BBS", kModeReadWriteDenyNone);
  if (!f) return;
  if (int err = f->seek(static_cast<uint64_t>(s.userOnIndex) * UserOnRecord::kSize); err != 0) {
    fatalError(err);
  }
  if (int err = f->write(s.userOn.data(), UserOnRecord::kSize); err != 0) fatalError(err);
  if (int err = f->close(); err != 0) fatalError(err);
}

}  // namespace vesk
