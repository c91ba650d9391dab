// The drop file a bulletin board writes before it starts a door, in the four formats boards
// write: DOOR32.SYS, DOOR.SYS, DORINFOn.DEF and CHAIN.TXT, one field a line, each read from
// its public description and only as far as the door needs. The file comes from outside, so
// every line read is checked and a bad one named.
#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host::door {

enum class DropFormat { Door32, DoorSys, DorInfo, Chain };

struct DropFile {
    // Local: the caller is on standard input and output (the board's console, or the
    // pseudo-terminal a board runs its doors in); Telnet: an inherited socket, `handle`.
    enum class Comm { Local = 0, Serial = 1, Telnet = 2 };
    DropFormat format = DropFormat::Door32;
    Comm comm = Comm::Local;
    int handle = -1;          // for Telnet: the inherited socket's file descriptor
    std::string callerName;   // the handle (alias), else the real name; raw bytes
    int timeLeftSeconds = 0;
    int node = 0;             // 0 when the board left it out
    bool asciiOnly = false;   // the caller's terminal takes plain ASCII (no code page 437)
};

struct DropFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The largest drop file read; real ones are a few hundred bytes.
constexpr std::size_t kMaxDropFileBytes = 4096;

// The format a drop file's name says (door32*.sys, door*.sys, dorinfo*.def, chain*.txt, in
// any case), and for DORINFOn.DEF the node its digits name (0 for none). Nothing for a name
// of none of these.
std::optional<DropFormat> dropFormatOf(const std::filesystem::path& path, int* node = nullptr);

// Parses the text of a drop file (lines end in CR LF or LF). Throws DropFileError naming the
// line and what is wrong with it.
DropFile parseDropFile(std::string_view text, DropFormat format = DropFormat::Door32);

// Reads and parses `path` (at most kMaxDropFileBytes) in the format its name says.
DropFile readDropFile(const std::filesystem::path& path);

}  // namespace host::door
