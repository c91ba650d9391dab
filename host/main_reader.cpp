// build/bin/reader: the magazine on the emulated PC.
#include "files/main_guard.h"
#include "host/cli.h"
#include "reader/issue_names.h"
#include "reader/sequence.h"

int main(int argc, char** argv) {
    return files::guardedMain(argv[0], [&] {
        host::ProgramInfo program{"READER", &reader::runReader,
                                  "no issue files here; run the reader in an issue folder or pass --issue DIR",
                                  reader::kIssueFiles, "issue"};
        return host::programMain(program, argc, argv);
    });
}
