// radmake: compiles a music source (".tune") into a "RAD " module.
//   radmake --cpp OUT.cpp NAMESPACE::NAME FILE.tune   the module as a C++ table (used by the build)
//   radmake --bin OUT.rad FILE.tune                    the module's bytes
//   radmake --check FILE.tune...                       compiles each file and prints its size
//   radmake --embed OUT.cpp NAMESPACE::NAME FILE.rad   a finished module as a C++ table
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "files/main_guard.h"
#include "files/read_file.h"
#include "text/quote.h"
#include "tools/radmake/radmake.h"

namespace {

namespace fs = std::filesystem;

// On request (--help) to standard output with status 0; after a wrong command line to standard
// error with status 2.
int usage(bool asked = false) {
    (asked ? std::cout : std::cerr) << "usage: radmake --cpp OUT.cpp NAMESPACE::NAME FILE.tune\n"
                                       "       radmake --bin OUT.rad FILE.tune\n"
                                       "       radmake --check FILE.tune...\n"
                                       "       radmake --embed OUT.cpp NAMESPACE::NAME FILE.rad\n"
                                       "Compiles a music source (.tune, format in tools/radmake/README.md) into a \"RAD \" module:\n"
                                       "  --cpp    the module as a C++ table NAMESPACE::NAME (what the build uses)\n"
                                       "  --bin    the module's bytes\n"
                                       "  --check  compiles each file and prints its size\n"
                                       "  --embed  a finished module as a C++ table\n";
    return asked ? 0 : 2;
}

std::string name(const char* file) { return text::quotedName(file); }

// One line naming the file and why it could not be written; false then.
bool writeFile(const char* file, const std::string& bytes) {
    std::string why;
    if (files::writeAtomically(file, bytes, &why)) return true;
    std::cerr << "radmake: cannot write " << name(file) << ": " << why << "\n";
    return false;
}

int run(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) return usage(true);
    if (argc < 3) return usage();
    std::string mode = argv[1];
    try {
        if (mode == "--cpp" && argc == 5) {
            auto module = radmake::compileTuneFile(argv[4]);
            std::string source = fs::path(argv[4]).filename().string();
            return writeFile(argv[2], radmake::moduleAsCpp(module, argv[3], source)) ? 0 : 1;
        }
        if (mode == "--embed" && argc == 5) {
            // A module made elsewhere: only what marks it as one is checked here (modplay
            // --info tells more); the table holds its bytes as they are.
            std::vector<std::uint8_t> module;
            std::string why;
            if (!files::readBounded(argv[4], 65536, module, why) && why.rfind("larger than", 0) != 0) {
                std::cerr << "radmake: cannot read " << name(argv[4]) << ": " << why << "\n";
                return 1;
            }
            if (module.size() < 18 || std::string(module.begin(), module.begin() + 4) != "RAD " || module[16] != 0x10) {
                std::cerr << "radmake: " << name(argv[4]) << " is not a \"RAD \" module of version 10h and at most 65,536 bytes\n";
                return 1;
            }
            std::string source = fs::path(argv[4]).filename().string();
            return writeFile(argv[2], radmake::moduleAsCpp(module, argv[3], source)) ? 0 : 1;
        }
        if (mode == "--bin" && argc == 4) {
            auto module = radmake::compileTuneFile(argv[3]);
            return writeFile(argv[2], std::string(module.begin(), module.end())) ? 0 : 1;
        }
        if (mode == "--check") {
            int failures = 0;
            for (int i = 2; i < argc; ++i) {
                try {
                    auto module = radmake::compileTuneFile(argv[i]);
                    std::cout << name(argv[i]) << ": " << module.size() << " bytes\n";
                } catch (const radmake::TuneError& e) {
                    std::cerr << e.what() << "\n";
                    ++failures;
                }
            }
            return failures ? 1 : 0;
        }
    } catch (const radmake::TuneError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    files::removeTemporariesOnSignals();
    return files::guardedMain(argv[0], [&] { return run(argc, argv); });
}
