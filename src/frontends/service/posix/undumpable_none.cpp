// Where the system offers nothing beyond the core size limit, that limit
// (set to 0 at start) is all.
#include "frontends/service/posix/undumpable.h"

void MakeUndumpable() {}
