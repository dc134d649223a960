// The program's entry on POSIX systems; Windows enters through wmain in
// its backend, which converts the arguments first.
#include "frontends/service/service.h"

int main(int argc, char** argv) {
    return ServiceMain(argc, argv);
}
