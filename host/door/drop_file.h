// The drop file a bulletin board writes before it starts a door: DOOR32.SYS, one field a
// line. The file comes from outside, so every line is checked and a bad one named.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host::door {

struct DropFile {
    enum class Comm { Local = 0, Serial = 1, Telnet = 2 };
    Comm comm = Comm::Local;
    int handle = -1;          // for Telnet: the inherited socket's file descriptor
    std::string callerName;   // the handle (line 7), else the real name (line 6); raw bytes
    int timeLeftMinutes = 0;  // line 9
    int node = 0;             // line 11; 0 when the board left it out
};

struct DropFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The largest drop file read; real ones are a few hundred bytes.
constexpr std::size_t kMaxDropFileBytes = 4096;

// Parses the text of a drop file (lines end in LF or CR LF). Lines 1, 2 and 9 must be there;
// 10 and 11 may be missing. Throws DropFileError naming the line and what is wrong with it.
DropFile parseDropFile(std::string_view text);

// Reads and parses `path` (at most kMaxDropFileBytes).
DropFile readDropFile(const std::filesystem::path& path);

}  // namespace host::door
