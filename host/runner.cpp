/*
 * Carries a program from its folder to an exit status. runOnHost opens the folder's files first,
 * loads the program's part from them, builds the machine, runs the entry under the pacer, then
 * lingers, releases and prints. Endings travel as exceptions: runProgram catches the program's own
 * exit innermost, and runGuarded turns a RunStop or other failure into a RunOutcome, letting
 * std::bad_alloc through.
 */
#include "host/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "files/exit_status.h"
#include "files/folder_swap.h"
#include "files/read_file.h"
#include "platform/machine_binding.h"
#include "text/quote.h"
#include "text/strings.h"

namespace host {

int runProgram(emu::Machine& machine, ProgramEntry entry) {
    platform::MachineBinding binding(machine);
    try {
        entry();
    } catch (const emu::ProgramExit& exit) {
        return exit.code;
    }
    return 0;
}

void loadProgramPart(const ProgramInfo& program, const emu::MachineConfig& config) {
    if (!program.part) return;
    const ProgramPart& part = *program.part;
    // The room outlives a run, so bytes of a longer part loaded earlier would otherwise remain
    // behind a shorter one.
    std::fill(part.room.begin(), part.room.end(), std::uint8_t{0});
    const std::filesystem::path file = config.workingDirectory / part.file;
    const std::string name = text::quotedName(file.string());
    // From the set of files held for the run, so the part belongs with the files DOS reads.
    const int held = config.heldFiles ? config.heldFiles->find(part.file) : -1;
    std::error_code ec;
    // A complete held set settles the matter: a file absent from it is missing even if it has
    // since appeared on disk. The disk is asked only when the set is partial or there is none.
    if (held < 0 && ((config.heldFiles && config.heldFiles->complete) || !std::filesystem::exists(file, ec)))
        throw RunStop(exit_status::kFileNotFound, name + ": " + part.missing);
    std::string bytes, why;
    // The descriptor may have been read before, so it is rewound first. A failed seek leaves `why`
    // empty, which the message below turns into "cannot seek".
    const bool read = held >= 0 ? ::lseek(held, 0, SEEK_SET) == 0 && files::readBoundedFrom(held, part.room.size(), bytes, why)
                                : files::readBounded(file, part.room.size(), bytes, why);
    if (!read) throw RunStop(exit_status::kBadData, name + ": cannot be loaded: " + (why.empty() ? "cannot seek" : why));
    if (bytes.size() < part.leastBytes || bytes.compare(0, part.signature.size(), part.signature) != 0)
        throw RunStop(exit_status::kBadData, name + ": not a part of this program (made by another version, "
                                                 "or damaged): build the folder again");
    std::memcpy(part.room.data(), bytes.data(), bytes.size());
}

void loadProgramPart(const ProgramInfo& program, const std::filesystem::path& folder) {
    emu::MachineConfig config;
    config.workingDirectory = folder;
    loadProgramPart(program, withHeldFiles(config));
}

RunOutcome runGuarded(const std::function<int()>& body) {
    try {
        return {body(), {}, true};
    } catch (const RunStop& stop) {
        // This handler must precede the std::exception one, since RunStop derives from it: a stop
        // with status 2 would otherwise end as status 1.
        return {stop.status, stop.what()};
    } catch (const std::bad_alloc&) {
        throw;  // the process's own out-of-memory end (files/main_guard.h)
    } catch (const std::exception& e) {
        return {1, e.what()};
    }
}

RunOutcome runToEnd(emu::Machine& machine, emu::Pacer& pacer, ProgramEntry entry) {
    machine.setPacer(&pacer);
    // A DOS exit with code 3 is caught inside runProgram, so it arrives here as a plain return and
    // gives {3, "", true}.
    RunOutcome outcome = runGuarded([&] { return runProgram(machine, entry); });
    machine.setPacer(nullptr);
    return outcome;
}

std::string commandName(const char* programName) {
    return text::lowerAscii(programName ? programName : "program");
}

void printStandardOutput(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void reportMessage(const std::string& command, const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "%s: %s\n", command.c_str(), message.c_str());
}

std::string endHint(const ProgramInfo& program, const emu::Machine& machine, int status) {
    // Status 2 alone may be the program's own exit code, so DOS must also have noted a missing
    // file.
    if (status != emu::kFileNotFound || !program.missingFileHint || machine.dos().lastMissingFile().empty()) return {};
    return program.missingFileHint;
}

emu::MachineConfig withHeldFiles(emu::MachineConfig config) {
    // More than any program's folder holds: beyond it the rest is looked for when asked for.
    constexpr std::size_t kMostHeld = 64;
    auto held = std::make_shared<emu::HeldFiles>();
    bool complete = true;
    for (const files::OpenedFile& f : files::openAsItStands(config.workingDirectory, kMostHeld, complete))
        held->add(f.name, f.fd);
    held->complete = complete;
    config.heldFiles = std::move(held);
    return config;
}

int runOnHost(const ProgramInfo& program, const emu::MachineConfig& config, emu::Pacer& pacer, const RunEnd& end) {
    // Declared outside the guard because lingering and printing still need it; empty afterwards
    // means setup failed and `outcome` says why.
    std::optional<emu::Machine> machine;
    RunOutcome outcome = runGuarded([&] {
        emu::MachineConfig held = withHeldFiles(config);
        loadProgramPart(program, held);
        machine.emplace(std::move(held));
        return 0;
    });
    try {
        if (machine) outcome = runToEnd(*machine, pacer, program.entry);
        // The guard's result is dropped, so a stop while lingering leaves the program's status and
        // message as they were.
        if (machine && end.linger) runGuarded([&] {
            end.linger(*machine, outcome);
            return 0;
        });
    } catch (const std::bad_alloc&) {
        if (end.release) end.release();  // the terminal's settings back before the message
        throw;
    }
    // Comes before any printing, so the output reaches a terminal already restored.
    if (end.release) end.release();
    if (machine) {
        if (end.printOutput) end.printOutput(*machine);
        else printStandardOutput(machine->dos().standardOutput());
    }
    reportMessage(commandName(program.name), outcome.message);
    if (machine) reportMessage(commandName(program.name), endHint(program, *machine, outcome.status));
    return outcome.status;
}

}  // namespace host
