// The headless host: runs a program on a fresh machine in virtual time, driven by a script of
// key presses and checkpoints, and gives back everything a test or a person wants to look at.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console.h"
#include "machine/machine.h"
#include "host/runner.h"
#include "text/screen.h"

namespace host {

// One script step. Steps run in order; "at next key wait" steps fire when the program next
// waits for a key with nothing queued.
struct ScriptStep {
    enum Kind {
        Key,      // press and release each key in turn, at the next key wait
        Type,     // press the keys at once, so they queue (fires immediately, in machine time)
        Wait,     // let `milliseconds` of machine time pass (the program keeps running)
        Snap,     // checkpoint at the next key wait
        SnapNow,  // checkpoint at once
    } kind;
    std::vector<emu::KeyStroke> keys;
    double milliseconds = 0;
    std::string name;
    int line = 0;  // source line, for messages
};

struct Script {
    std::vector<ScriptStep> steps;
    // Builders for tests.
    Script& key(std::initializer_list<const char*> names);
    Script& type(std::initializer_list<const char*> names);
    Script& wait(double ms);
    Script& snap(const std::string& name);
    Script& snapNow(const std::string& name);
};

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Parses the text form: one command a line, '#' starts a comment:
//   key NAME...   type NAME...   wait MS   snap NAME   snap now NAME
// Throws ScriptError "SOURCE:LINE: message".
Script parseScript(const std::string& text, const std::string& sourceName);
Script loadScript(const std::filesystem::path& file);

struct Checkpoint {
    std::string name;
    emu::Nanos time = 0;
    std::array<std::uint8_t, text::kScreenBytes> screen{};
    std::array<std::uint8_t, 768> dac{};
    std::map<int, std::array<std::uint8_t, 16>> changedGlyphs;  // glyphs differing from the ROM font
    int cursorColumn = 0, cursorRow = 0;                         // 1-based
    std::uint16_t cursorShape = 0;                               // as last set through the BIOS
    bool cursorVisible = false;
    std::optional<platform::ConsoleState> console;               // window and textAttr
    std::size_t fmWriteCount = 0;                                // FM writes up to this point
    std::vector<std::uint8_t> rgb;                               // 720x400 picture

    // Cell (column, row), both from 1.
    std::uint8_t character(int column, int row) const { return screen[(row - 1) * 160 + (column - 1) * 2]; }
    std::uint8_t attribute(int column, int row) const { return screen[(row - 1) * 160 + (column - 1) * 2 + 1]; }
    // Characters of one row, columns from..to inclusive.
    std::string text(int row, int from = 1, int to = 80) const;
};

struct HeadlessOptions {
    std::optional<std::filesystem::path> outDir;  // NAME.png and NAME.screen per checkpoint, end.*
    std::optional<std::filesystem::path> wavPath; // the sound of the run
    bool xbin = false;                            // with outDir: each checkpoint also as NAME.xb
    bool renderPictures = true;                   // fill Checkpoint::rgb (and PNGs)
    emu::Nanos timeLimit = 3600 * emu::kSecond;   // a run that goes on longer is stopped (exit 125)
    RunObserver* observer = nullptr;              // sees the run's time go by (a recording)
};

struct HeadlessResult {
    int exitCode = 0;
    bool scriptExhausted = false;  // ended because the program waited for a key with no script left
    std::string standardOutput;
    std::vector<Checkpoint> checkpoints;
    Checkpoint end;
    std::vector<emu::FmWrite> fmWrites;
    std::uint32_t beeps = 0;
    std::string message;  // a line for stderr, when the host ended the run itself
    std::string hint;     // a line for stderr after that: endHint (host/runner.h)

    const Checkpoint* find(const std::string& name) const;
};

// Runs `program` on a fresh machine configured by `config` (its working directory, free memory).
// `prepare`, if given, runs on the machine before the program starts (tests use it to set state).
HeadlessResult runHeadless(const ProgramInfo& program, const emu::MachineConfig& config, const Script& script,
                           const HeadlessOptions& options = {},
                           const std::function<void(emu::Machine&)>& prepare = {});

}  // namespace host
