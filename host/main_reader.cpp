// build/bin/reader: the magazine on the emulated PC.
#include "host/cli.h"
#include "reader/sequence.h"

int main(int argc, char** argv) { return host::programMain({"READER", &reader::runReader}, argc, argv); }
