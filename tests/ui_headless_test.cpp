// The headless user interface that every loop test types through.
#include <gtest/gtest.h>

#include "support/ui_headless.h"

// A script longer than the event queue ends the run with a message:
// events dropped in silence would let a test pass on keys never typed.
TEST(HeadlessUiDeathTest, AFullEventQueueAbortsWithAMessage) {
    HeadlessReset();
    for (int i = 0; i < kHeadlessEventCapacity; ++i) HeadlessScheduleChar(1000, 'x');
    EXPECT_DEATH(HeadlessScheduleChar(1000, 'x'), "event queue is full");
    HeadlessReset();
}
