/*
 * Forwards DOS-style calls to the machine bound to the calling thread, so each one needs a binding
 * in place first.
 */
#include "platform/dos_services.h"

#include "machine/machine.h"
#include "platform/machine_binding.h"

namespace platform {

int dosOpen(const char* name, std::uint8_t accessMode, int& error) {
    return boundMachine().dos().open(name, accessMode, error);
}

bool dosSeek(int handle, std::int32_t position, int& error) {
    return boundMachine().dos().seek(handle, position, error) >= 0;
}

std::int32_t dosRead(int handle, void* buffer, std::uint16_t count, int& error) {
    return static_cast<std::int32_t>(boundMachine().dos().read(handle, buffer, count, error));
}

// A failed query also gives false, so callers zero error beforehand and test it afterwards. A
// position beyond the end counts as the end: 120 in a 100-byte file gives true.
bool dosAtEnd(int handle, int& error) {
    emu::Dos& dos = boundMachine().dos();
    std::int64_t here = dos.position(handle, error);
    if (here < 0) return false;
    std::int64_t size = dos.size(handle, error);
    if (size < 0) return false;
    return here >= size;
}

bool dosClose(int handle, int& error) { return boundMachine().dos().close(handle, error); }

void* dosAllocate(std::uint16_t bytes) { return boundMachine().dos().allocate(bytes); }
void dosRelease(void* block) { boundMachine().dos().release(block); }

void dosWriteStdout(std::string_view text) {
    emu::Machine& m = boundMachine();
    m.dos().appendStandardOutput(std::string(text));
    // The cast keeps codes above 127 positive where char is signed: -37 becomes 219.
    for (char c : text) m.teletype(static_cast<std::uint8_t>(c));
}

void dosPrintString(const char* text) {
    // DOS reads up to the "$" and nothing else ends the string.
    std::size_t n = 0;
    while (text[n] != '$') ++n;
    dosWriteStdout(std::string_view(text, n));
}

// Leaves by exception, so destructors up to the handler run, a MachineBinding's among them.
void dosExit(std::uint8_t code) { throw emu::ProgramExit{code}; }

}  // namespace platform
