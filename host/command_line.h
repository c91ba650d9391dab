// The program binaries' command line as data: one table of options (name, value and its range,
// which hosts take it, help text) gives the parser, its checks and messages, and --help.
//
//   host::HostCommandLine line = host::parseHostCommandLine({"--headless", "--script", "t"});
//   std::string help = host::hostUsage("reader", "~/.local/share/emag/captures");
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/video/recorder.h"

namespace host {

enum class HostMode { Auto, Window, Terminal, Headless, Door };

// What the command line asks for, every value checked against its range; nothing is looked at
// on disk yet (whether --issue names a folder is the caller's to find out).
struct HostCommandLine {
    bool help = false;
    HostMode mode = HostMode::Auto;         // Auto: the window when a display is there, else the terminal
    std::optional<std::string> dropFile;    // --door; the door without one is --telnet or --stdio
    bool stdio = false;                     // --stdio: the caller on standard input and output, no telnet
    std::optional<std::string> script, out, wav, video, captureDir, issue;
    bool xbin = false, quiet = false, verbose = false;
    std::optional<int> videoScale;
    std::optional<video::Aspect> videoAspect;
    std::optional<int> idleMinutes;
    std::optional<std::uint32_t> freeMemory;
};

// A command line that cannot be used; what() is the message, without the program's name.
struct CommandLineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments after the program's name. Throws CommandLineError for an unknown option, a
// missing or bad value, an option of another host than the one chosen, two hosts at once, and
// an option given without the one it goes with. --help ends the parsing (help is set).
HostCommandLine parseHostCommandLine(const std::vector<std::string>& args);

// The --help text, for the program `name`; `captureDir` is the capture folder's default as shown.
std::string hostUsage(const std::string& name, const std::string& captureDir);

}  // namespace host
