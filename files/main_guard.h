// The outermost frame of every host and tool: running out of memory ends the process with one
// line and a status of its own instead of an abort.
#pragma once
#include <cstdio>
#include <new>

#include "files/exit_status.h"

namespace files {

template <class Body>
int guardedMain(const char* argv0, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // No allocation here: the name is printed straight from argv[0].
        const char* name = argv0 ? argv0 : "program";
        for (const char* p = name; *p; ++p)
            if (*p == '/') name = p + 1;
        std::fprintf(stderr, "%s: out of memory\n", name);
        return exit_status::kOutOfMemory;
    }
}

}  // namespace files
