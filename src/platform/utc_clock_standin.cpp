// Stand-in for the UTC clock while its backends (and the tests' virtual
// one) are written on another branch: delete this file, and its line in
// CMakeLists.txt, when they arrive.
#include <ctime>

#include "platform/clock.h"

int64_t GetUtcSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}
