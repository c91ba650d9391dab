// build/bin/reader: the magazine on the emulated PC.
#include "cli.h"
#include "sequence.h"

int main(int argc, char** argv) { return host::programMain({"READER", &reader::runReader}, argc, argv); }
