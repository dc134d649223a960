// The TOML library's implementation, for the fuzzers alone (see
// CMakeLists.txt): the program's own builds keep it inline.
#define TOML_IMPLEMENTATION 1
#include "settings/toml_library.h"
