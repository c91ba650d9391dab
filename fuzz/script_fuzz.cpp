// The headless host's script: commands, key names, numbers; a bad script is a ScriptError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/headless.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        host::parseScript(std::string(reinterpret_cast<const char*>(data), size), "fuzz.script");
    } catch (const host::ScriptError&) {
    }
    return 0;
}
