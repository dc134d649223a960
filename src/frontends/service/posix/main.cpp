// The program's entry on POSIX systems; Windows enters through wmain in
// its backend, which converts the arguments first.
#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>

#include "frontends/service/posix/undumpable.h"
#include "frontends/service/service.h"

int main(int argc, char** argv) {
    // The process holds the administrator password: no core dump may
    // carry it off, whatever limit it was started with. First, before a
    // settings file is read.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    MakeUndumpable();
    // Standard input, output or error closed by whoever started it would
    // lend their numbers to the first files the program opens (the link's
    // socket read as commands, or written the journal): /dev/null holds
    // them instead.
    for (int standard = 0; standard <= 2; ++standard)
        if (fcntl(standard, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", standard == 0 ? O_RDONLY : O_WRONLY);
    return ServiceMain(argc, argv);
}
