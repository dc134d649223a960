// A program built for this system runs on it, never under an emulator.
#include "support/under_wine.h"

bool RunningUnderWine() {
    return false;
}
