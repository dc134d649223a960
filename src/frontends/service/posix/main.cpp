// The program's entry on POSIX systems; Windows enters through wmain in
// its backend, which converts the arguments first.
#include <sys/resource.h>

#include "frontends/service/posix/undumpable.h"
#include "frontends/service/service.h"

int main(int argc, char** argv) {
    // The process holds the administrator password: no core dump may
    // carry it off, whatever limit it was started with. First, before a
    // settings file is read.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    MakeUndumpable();
    return ServiceMain(argc, argv);
}
