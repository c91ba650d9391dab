// The run path every host takes: make the machine, set the pacer, run the program, turn every
// way the run ends into one exit status and message, print the program's output.
//
//   int status = host::runOnHost(program, config, pacer);          // the whole run
//   host::RunOutcome o = host::runToEnd(machine, pacer, entry);    // one step of it
//
// A host part that must end the run (the window closed, a signal came, the script ran out)
// throws host::RunStop{status, message} from wherever it notices, through the program.
// The program's own end (a return, or DOS terminate from anywhere) gives its exit code.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "machine/machine.h"

namespace host {

// Watches machine time go by in a run (the video recorder): `advance` before each jump of
// machine time, with the moment it jumps to (nothing changes on the machine during a jump),
// and before the chip's samples are let go; `finish` once, when the recording ends (after the
// program, or earlier). Either may throw RunStop: the headless host ends the run with it.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void advance(emu::Machine& machine, emu::Nanos to) = 0;
    virtual void finish(emu::Machine& machine) = 0;
};

// A recording an interactive host started mid-run (its record key): what follows the run,
// and the file it goes to.
struct Recording {
    std::unique_ptr<RunObserver> observer;
    std::filesystem::path file;
};

using ProgramEntry = void (*)();

// The part of a program that comes with the folder it runs in (the reader's: the issue's
// pictures and section titles). Before the program starts the host reads `file` from the
// program's folder into `room`, the program's own storage, as DOS loads a program's data
// with its code: the file holds at least `leastBytes` and at most the room, and starts with
// `signature`; the room past it is zero.
struct ProgramPart {
    const char* file;
    std::span<std::uint8_t> room;
    std::size_t leastBytes;
    std::string_view signature;
    const char* missing;  // the message after "FOLDER/FILE: " when the file is not there
};

struct ProgramInfo {
    const char* name;    // as typed at the DOS prompt, e.g. "READER"
    ProgramEntry entry;
    // A line for stderr after a run that ended with status 2 (file not found) when DOS could
    // not find a file the program asked for: what is missing and how to mend it. Null: none.
    const char* missingFileHint = nullptr;
    // The files that make a folder the program's (the reader's issue files). An installed
    // program started in a folder that holds none of them runs in PREFIX/share/emag/
    // sampleFolder instead, where the package put its sample. Empty: always where it started.
    std::span<const char* const> folderFiles = {};
    const char* sampleFolder = nullptr;
    const ProgramPart* part = nullptr;  // null: all of the program is in itself
};

// Loads program.part (when it has one) from the files held for `config` (withHeldFiles
// below), so that it belongs with the files the program reads, or from its folder when none
// are held; a fault throws RunStop and a message naming the file, with status
// exit_status::kFileNotFound when the part is not there (as DOS's "file not found") and
// exit_status::kBadData when it is not such a part.
void loadProgramPart(const ProgramInfo& program, const emu::MachineConfig& config);
// The same from `folder`, held first.
void loadProgramPart(const ProgramInfo& program, const std::filesystem::path& folder);

// The one way a host ends a run early: `status` is the run's exit status, what() the line for
// stderr after "name: " (empty for none).
struct RunStop : std::runtime_error {
    RunStop(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

struct RunOutcome {
    int status = 0;
    std::string message;  // for stderr; empty when there is nothing to say
    bool byProgram = false;  // the program ended itself (returned or terminated), not the host
};

// Runs `entry` on `machine` and returns its exit code (0 when it simply returns). Anything
// else it throws passes on.
int runProgram(emu::Machine& machine, ProgramEntry entry);

// Runs `body` (which starts the program and returns its exit code) and turns how it ended
// into an outcome: the code it returned; a RunStop's status and message; any other
// std::exception is a failure of the host, status 1 with its message; running out of memory
// (std::bad_alloc) passes on, to end the process as files/main_guard.h says.
RunOutcome runGuarded(const std::function<int()>& body);

// `entry` on `machine` under `pacer`, guarded as above; the pacer is detached afterwards.
RunOutcome runToEnd(emu::Machine& machine, emu::Pacer& pacer, ProgramEntry entry);

// The name messages go under: the program's name in lower case ("READER" -> "reader").
std::string commandName(const char* programName);

// The program's standard output to stdout, flushed.
void printStandardOutput(const std::string& text);
// "command: message" on stderr, unless the message is empty.
void reportMessage(const std::string& command, const std::string& message);

// What a host does at the end of a run, in this order, after the program has stopped.
struct RunEnd {
    // Keeps what the program left on show (the window host: its last screen, until a key);
    // given how the run ended. A RunStop from here ends only the lingering.
    std::function<void(emu::Machine&, const RunOutcome&)> linger;
    // Gives back what the host took for the run (the terminal's settings, the window).
    std::function<void()> release;
    // Shows what the program leaves behind; by default its standard output as it is.
    std::function<void(const emu::Machine&)> printOutput;
};

// `config` with its working directory's files held open for the run (emu::HeldFiles), as the
// folder stands for them under its lock (files/folder_swap.h): a program started while a
// build swaps a new issue in reads the old issue or the new one whole, and goes on reading
// that one however often the folder changes while it runs.
emu::MachineConfig withHeldFiles(emu::MachineConfig config);

// The program's missingFileHint when the run ended with `status` 2 after an open DOS could
// not find; empty otherwise.
std::string endHint(const ProgramInfo& program, const emu::Machine& machine, int status);

// The whole run: a fresh machine from `config`, the program run under `pacer`, then
// end.linger, end.release, end.printOutput (linger and printOutput skipped when the machine
// could not be made), the message under commandName(program.name) and the endHint. Returns
// the exit status.
int runOnHost(const ProgramInfo& program, const emu::MachineConfig& config, emu::Pacer& pacer,
              const RunEnd& end = {});

}  // namespace host
