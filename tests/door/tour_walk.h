// The tour script walked by a caller of the door: its keys typed in a terminal's dialect, and
// at each checkpoint a wait until the caller's screen shows the headless host's screen file.
// Shared by the door's tests and its benchmark.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/door/session.h"

namespace door_test {

struct Dialect {
    const char* name;
    Answer answer;
    std::map<std::string, std::string> keys;  // key name -> bytes; other names are sent as they are
};
extern const Dialect kCTerm;  // CTerm's own sequences, Enter as CR; answers as CTerm
extern const Dialect kPlain;  // VT-style sequences, Enter as CR NUL; answers nothing

// Runs the headless host over the tour into `dir` (checkpoint screens); false when it failed.
bool makeHeadlessScreens(const std::filesystem::path& dir);

// A screen file's 4000 bytes.
std::vector<std::uint8_t> readScreen(const std::filesystem::path& file);

// Whether the terminal shows `screen`, cell for cell. A plain terminal shows a cell whose
// colours are alike as a blank, and the position bar's glyphs as stand-ins; codes the terminal
// would take as controls come as their printable look-alikes.
bool shows(const TestTerminal& t, const std::vector<std::uint8_t>& screen, bool plain, std::string* why = nullptr);

// Walks the script to its end (or the first checkpoint not reached in time: false, `why` says
// which). `atCheckpoint` sees each checkpoint once it is shown.
bool walkTour(Session& s, const Dialect& d, const std::filesystem::path& screens, std::string& why,
              const std::function<void(const std::string&)>& atCheckpoint = {});

// Types `key` in the dialect and waits until the program has taken it and waits again.
void typeKey(Session& s, const Dialect& d, const std::string& key);

}  // namespace door_test
