// On Linux the core size limit binds only dumps written to a file: a core
// handler the system pipes dumps to (systemd-coredump) takes them whatever
// the limit. A process that is not dumpable gives none at all, and its
// memory cannot be read through /proc or ptrace by other processes of the
// same user either.
#include <sys/prctl.h>

#include "frontends/service/posix/undumpable.h"

void MakeUndumpable() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
