// The tune compiler (tools/radmake): any source text compiles to a module or is a TuneError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/radmake/radmake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        radmake::compileTune(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.tune");
    } catch (const radmake::TuneError&) {
    }
    return 0;
}
