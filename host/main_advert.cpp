// build/bin/advert: the board advertisement on the emulated PC.
#include "host/cli.h"
#include "advert/run.h"

int main(int argc, char** argv) { return host::programMain({"ADVERT", &advert::runAdvert}, argc, argv); }
