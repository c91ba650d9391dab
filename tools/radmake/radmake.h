// The music source format (".tune") and its compiler to a "RAD " module (version 10h), the
// module the advertisement plays. The format is described in tools/radmake/README.md.
#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace radmake {

// Every fault in a source; the message reads "FILE:LINE: what to change".
struct TuneError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Compiles the text of a tune; `sourceName` is the FILE of error messages.
std::vector<std::uint8_t> compileTune(std::string_view text, const std::string& sourceName);
std::vector<std::uint8_t> compileTuneFile(const std::filesystem::path& file);

// The module as a C++ source defining `NAMESPACE::NAME[]` and `NAMESPACE::NAMELength`.
std::string moduleAsCpp(const std::vector<std::uint8_t>& module, const std::string& qualifiedName,
                        const std::string& sourceName);

}  // namespace radmake
