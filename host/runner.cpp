#include "host/runner.h"

#include <cctype>
#include <cstdio>
#include <new>
#include <optional>

#include "files/folder_swap.h"
#include "platform/machine_binding.h"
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

RunOutcome runGuarded(const std::function<int()>& body) {
    try {
        return {body(), {}, true};
    } catch (const RunStop& stop) {
        return {stop.status, stop.what()};
    } catch (const std::bad_alloc&) {
        throw;  // the process's own out-of-memory end (files/main_guard.h)
    } catch (const std::exception& e) {
        return {1, e.what()};
    }
}

RunOutcome runToEnd(emu::Machine& machine, emu::Pacer& pacer, ProgramEntry entry) {
    machine.setPacer(&pacer);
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
    std::optional<emu::Machine> machine;
    RunOutcome outcome = runGuarded([&] {
        machine.emplace(withHeldFiles(config));
        return 0;
    });
    try {
        if (machine) outcome = runToEnd(*machine, pacer, program.entry);
        if (machine && end.linger) runGuarded([&] {
            end.linger(*machine, outcome);
            return 0;
        });
    } catch (const std::bad_alloc&) {
        if (end.release) end.release();  // the terminal's settings back before the message
        throw;
    }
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
