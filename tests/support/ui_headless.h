// Test control of the headless user interface. Events are scheduled at
// virtual ticks and delivered by the first message pump at or after their
// tick, in the order they were scheduled; every painted picture is kept.
#pragma once

#include <cstdint>

#include "platform/ui.h"

void HeadlessReset();

// Events scheduled and not yet delivered, at most. One more aborts the
// program with a message saying so, rather than be lost.
constexpr int kHeadlessEventCapacity = 16384;

void HeadlessScheduleChar(uint32_t at, uint8_t key);
// Up (older) or Down in the line editor, which give no character.
void HeadlessScheduleRecall(uint32_t at, bool older);
// Menu commands as the window receives them: kCommandAbout opens the About
// box and closes it at once, kCommandExit destroys the window.
void HeadlessScheduleCommand(uint32_t at, int command);
// The About box opened at `at` and left open for `holdMs`: the loop does
// not run meanwhile.
void HeadlessScheduleAbout(uint32_t at, uint32_t holdMs);
// The window's close button.
void HeadlessScheduleClose(uint32_t at);
// The platform asking for a repaint on its own.
void HeadlessScheduleRepaint(uint32_t at);
void HeadlessScheduleModifiers(uint32_t at, bool shift, bool ctrl);
// Runs `action(context)` from the pump, for sending datagrams and for
// looking at the state between cycles. It may schedule further events.
void HeadlessScheduleCall(uint32_t at, void (*action)(void* context), void* context);

void HeadlessFailWindowCreation(bool fail);

// Called around the delivery of every scripted key: `before` just ahead of
// the program's key handler, `after` once it has returned. Cleared by
// HeadlessReset.
using HeadlessKeyHook = void (*)(uint8_t key, void* context);
void HeadlessSetKeyHooks(HeadlessKeyHook before, HeadlessKeyHook after, void* context);

struct HeadlessPicture {
    uint32_t Tick = 0;
    UiStatusPicture Picture;
};

// Every picture painted since the reset, counted; the most recent ones are
// kept (the index of the oldest kept is count - kHeadlessPicturesKept).
constexpr int kHeadlessPicturesKept = 256;
uint64_t HeadlessPictureCount();
// Null when that picture is no longer kept or was never painted.
const HeadlessPicture* HeadlessPictureAt(uint64_t index);
const HeadlessPicture* HeadlessLastPicture();

int HeadlessAboutBoxesOpened();
