// Every exit status the programs' hosts and the tools end with, beside a program's own exit code
// (which a headless run passes on as it is). The numbers from 64 on are the BSD sysexits ones, so
// a script or a service manager can tell a bad command line from a bad input file or a missing
// device; 124 on are the shell's own conventions (timeout's 124, 128 + a signal).
#pragma once
#include "files/exit_status.h"

namespace exit_status {

inline constexpr int kFailure = 1;       // a tool found problems; a host could not run the program
inline constexpr int kFileNotFound = 2;  // a file the program needs is not there, as DOS's error 2 says
inline constexpr int kUsage = 64;        // EX_USAGE: a bad command line, option value or script
inline constexpr int kBadData = 65;      // EX_DATAERR: an input file that cannot be used
inline constexpr int kNoInput = 66;      // EX_NOINPUT: an input file that cannot be opened or read
inline constexpr int kUnavailable = 69;  // EX_UNAVAILABLE: no sound device, an encoder missing
inline constexpr int kSoftware = 70;     // EX_SOFTWARE: a checkpoint or the sound file not written
inline constexpr int kOutOfMemory = 71;  // EX_OSERR: memory ran out (files/main_guard.h)
inline constexpr int kCannotCreate = 73; // EX_CANTCREAT: an output file cannot be written
inline constexpr int kIoError = 74;      // EX_IOERR: a recording cannot be written
inline constexpr int kBusy = 75;         // EX_TEMPFAIL: another build holds the folder; try again
inline constexpr int kScriptUsedUp = 124;  // the headless script ran out while the program waits for a key
inline constexpr int kTimeLimit = 125;     // a headless run went on past its time limit
inline constexpr int kHangUp = 129;        // the door's caller went (128 + SIGHUP)
inline constexpr int kStopped = 130;       // stopped by the user: Ctrl-C twice, the window closed (128 + SIGINT)

}  // namespace exit_status
