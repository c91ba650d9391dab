// build/bin/reader: the magazine on the emulated PC.
#include "files/main_guard.h"
#include "host/cli.h"
#include "host/main_reader.h"

int main(int argc, char** argv) {
    return files::guardedMain(argv[0], [&] { return host::programMain(host::kReaderProgram, argc, argv); });
}
