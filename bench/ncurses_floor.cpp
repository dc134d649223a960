// The floor for the terminal front-end: the least a C++ program on ncurses
// does to show seven lines that change every 2 s and to read keys every
// 100 ms, built and linked the way `tarvik` is. It ends on q, on SIGTERM or
// SIGHUP, or after the seconds given.
//
//   ncurses_floor [SECONDS]
#define NCURSES_WIDECHAR 1

#include <curses.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t Stop = 0;

void OnSignal(int) {
    Stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = argc > 1 ? std::atol(argv[1]) : 0;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    std::setlocale(LC_CTYPE, "");
    if (initscr() == nullptr) return 1;
    raw();
    noecho();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    for (long cycle = 0; Stop == 0 && (seconds <= 0 || cycle < seconds * 10); ++cycle) {
        // New text every 2 s, as Tarvik refreshes.
        if (cycle % 20 == 0) {
            for (int line = 0; line < 7; ++line) {
                char text[64];
                std::snprintf(text, sizeof text, "line %d, refresh %ld", line + 1, cycle / 20);
                mvaddstr(line, 0, text);
                clrtoeol();
            }
            refresh();
        }
        wint_t key = 0;
        if (get_wch(&key) != ERR && key == 'q') break;
        napms(100);
    }
    endwin();
    return 0;
}
