#include "bbsfiles/datetime_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/runtime.h"
#include "platform/sim_platform.h"
#include "support/sim_runtime.h"

namespace vesk {
namespace {

class DateTimeTextTest : public support::SimRuntimeTest {};

TEST_F(DateTimeTextTest, ShortFormatsCopyThePiecesInOrder) {
  struct Case { const char* stored; uint8_t format; const char* out; } cases[] = {
      {"12-25-93", 1, "25-12-93 "},
      {"12-25-93", 2, "12-25-93 "},
      {"12-25-93", 3, "93-12-25 "},
      // Separators are always "-" in the short forms.
      {"12/25/93", 1, "25-12-93 "},
      // A year that is not a number counts as 0 and is copied as it stands.
      {"12-25-xx", 2, "12-25-xx "},
      // Blanks inside a field are trimmed for the check, kept in the result.
      {" 1-05-93", 3, "93- 1-05 "},
      // Only the first eight characters count.
      {"12-25-93junk", 1, "25-12-93 "},
  };
  for (const Case& c : cases) EXPECT_EQ(dateText(rt, c.stored, c.format), c.out) << c.stored;
}

TEST_F(DateTimeTextTest, ImpossibleDatesAreInvalid) {
  for (const char* d : {"13-01-93", "00-10-93", "12-32-93", "", "12-00-93", "-1-01-93",
                        "ab-cd-ef"}) {
    EXPECT_EQ(dateText(rt, d, 1), "Invalid  ") << d;
    EXPECT_EQ(dateText(rt, d, 0), "Invalid  ") << d;
  }
}

TEST_F(DateTimeTextTest, FormatZeroTakesTheCallersChoice) {
  rt.session.exitInfo.setDateFormat(3);
  EXPECT_EQ(dateText(rt, "12-25-93", 0), "93-12-25 ");
  rt.session.exitInfo.setDateFormat(1);
  EXPECT_EQ(dateText(rt, "12-25-93", 0), "25-12-93 ");
}

TEST_F(DateTimeTextTest, LongFormatNamesTheMonth) {
  EXPECT_EQ(dateText(rt, "12-25-93", 4), "25-Dec-93");
  EXPECT_EQ(dateText(rt, "01-02-03", 4), "02-Jan-03");
  // The stored separators stay.
  EXPECT_EQ(dateText(rt, "12/25/93", 4), "25/Dec/93");
  // A caller whose format is 0 or past 4 gets the long form; so does a
  // given format past 4.
  for (uint8_t f : {0, 7}) {
    rt.session.exitInfo.setDateFormat(f);
    EXPECT_EQ(dateText(rt, "06-30-99", 0), "30-Jun-99") << int(f);
  }
  EXPECT_EQ(dateText(rt, "06-30-99", 9), "30-Jun-99");
}

TEST_F(DateTimeTextTest, TodayIsStoredForm) {
  sim.simClock().setDateTime(2003, 2, 7, 0, 0, 0);
  EXPECT_EQ(todayText(rt), "02-07-03");
  sim.simClock().setDateTime(1999, 12, 31, 23, 59, 59);
  EXPECT_EQ(todayText(rt), "12-31-99");
  sim.simClock().advanceMs(1000);
  EXPECT_EQ(todayText(rt), "01-01-00");
}

TEST_F(DateTimeTextTest, TimeWithAndWithoutItsParts) {
  sim.simClock().setDateTime(1995, 1, 10, 9, 5, 3, 7);
  EXPECT_EQ(timeText(rt, false, false), "09:05");
  EXPECT_EQ(timeText(rt, true, false), "09:05:03");
  EXPECT_EQ(timeText(rt, true, true), "09:05:03.07");
  EXPECT_EQ(timeText(rt, false, true), "09:05.07");
  sim.simClock().setDateTime(1995, 1, 10, 23, 59, 0);
  EXPECT_EQ(timeText(rt, false, false), "23:59");
}

}  // namespace
}  // namespace vesk
