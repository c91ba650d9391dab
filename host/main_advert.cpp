// build/bin/advert: the board advertisement on the emulated PC.
#include "files/main_guard.h"
#include "host/cli.h"
#include "advert/run.h"

int main(int argc, char** argv) {
    return files::guardedMain(argv[0], [&] { return host::programMain({"ADVERT", &advert::runAdvert}, argc, argv); });
}
