// The reader's issue files on damaged data: the index walk that fills the section menu, every
// listed article's entry and lines, and the opening frames, read through the emulated DOS from
// files held in memory as the hosts hold an issue folder's files. Thousands of inputs a second:
// no folder is written and no screen is drawn (the whole reader on the same files is what the
// headless tour tests run).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/issue_input.h"
#include "host/runner.h"
#include "reader/issue_files.h"
#include "reader/issue_names.h"
#include "reader/sequence.h"

namespace {

int memoryFile(const std::string& bytes) {
    int fd = ::memfd_create("issue", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    return fd;
}

void walkIssueFiles() {
    reader::SectionIndex index{};
    reader::loadSectionIndex(index);
    for (int s = 1; s <= reader::kSectionCount; ++s) {
        const reader::SectionTables& tables = reader::sectionTables(index, s);
        for (int slot = 0; slot < tables.count && slot < reader::kSectionSlots; ++slot) {
            reader::ArticleEntry entry = reader::readIndexEntry(tables.articleNumbers[slot]);
            reader::releaseBlock(reader::readArticleLines(entry.firstLine, entry.lineCount));
        }
    }
    reader::releaseBlock(reader::readOpeningFrames());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::IssueParts parts = fuzz::splitIssue(data, size);
    auto held = std::make_shared<emu::HeldFiles>();
    held->add(reader::kFramesFile, memoryFile(parts.frames));
    held->add(reader::kIndexFile, memoryFile(parts.index));
    held->add(reader::kLinesFile, memoryFile(parts.lines));
    emu::MachineConfig config;
    config.programName = "READER";
    config.workingDirectory = "/nonexistent";  // every file the reader opens is held
    config.heldFiles = held;
    emu::Machine machine(config);
    host::runProgram(machine, &walkIssueFiles);  // a runtime error ends it as DOS terminate would
    return 0;
}
