// The terminal taken from the shell and given back as it was found: the
// checks before curses starts, curses' modes on and off, and the signals
// that must never leave the terminal in those modes. An ending signal
// (kill, a closing session) asks the program to end as File, Exit does,
// and the process then dies of it once the terminal is back; a fault gives
// the terminal back at once and then takes its course.
#pragma once

// Before the terminal is taken: a signal while curses is being set up
// ends the program as well, with the terminal given back.
void InstallSignalHandlers();

// Checks that standard input and output are a terminal whose type is
// known and can move the cursor, then puts curses on it: raw keys (Ctrl-C
// is a key like any other), no echo, the keypad's keys and the mouse's
// clicks reported, reads that never wait unless told. Says why on stderr
// and returns false when it cannot.
bool TakeTerminal();

// Whether curses has the terminal now.
bool TerminalTaken();

// Ends curses and gives the terminal back as it was found. Safe to call
// more than once and from exit handlers.
void RestoreTerminal();

// The signal that asked the program to end, or 0.
int EndingSignal();

// After the loop has ended and the terminal is back: a process asked to
// end by a signal dies of that signal, so that whoever started it learns
// which. Returns only when no signal asked.
void DieOfEndingSignal();
