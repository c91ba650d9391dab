#include "host/runner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "files/read_file.h"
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

void loadProgramPart(const ProgramInfo& program, const std::filesystem::path& folder) {
    if (!program.part) return;
    const ProgramPart& part = *program.part;
    std::fill(part.room.begin(), part.room.end(), std::uint8_t{0});
    const std::filesystem::path file = folder / part.file;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) throw RunStop(kPartMissingStatus, file.string() + ": " + part.missing);
    std::string bytes, why;
    if (!files::readBounded(file, part.room.size(), bytes, why))
        throw RunStop(kPartDamagedStatus, file.string() + ": cannot be loaded: " + why);
    if (bytes.size() < part.leastBytes || bytes.compare(0, part.signature.size(), part.signature) != 0)
        throw RunStop(kPartDamagedStatus, file.string() + ": not a part of this program (made by another version, "
                                                          "or damaged): build the folder again");
    std::memcpy(part.room.data(), bytes.data(), bytes.size());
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

int runOnHost(const ProgramInfo& program, const emu::MachineConfig& config, emu::Pacer& pacer, const RunEnd& end) {
    std::optional<emu::Machine> machine;
    RunOutcome outcome = runGuarded([&] {
        loadProgramPart(program, config.workingDirectory);
        machine.emplace(config);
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
