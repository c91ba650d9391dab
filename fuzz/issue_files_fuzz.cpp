// The reader on damaged issue files, through the emulated DOS: a walk through the opening,
// the letter, every section's list, articles scrolled both ways and the help, on whatever
// the three files hold.
#include <cstddef>
#include <cstdint>

#include "fuzz/issue_input.h"
#include "host/headless.h"
#include "reader/sequence.h"

namespace {

const host::Script& walk() {
    static const host::Script script = host::parseScript(
        "key Space\nkey Down Down Up Esc\n"
        "key Enter Down Enter PgDn Down End PgUp Up Home F1 Esc Esc\n"
        "key Down Enter Down Down Enter PgDn PgDn Up Esc Esc\n"
        "key Down Down Enter Enter PgDn Esc Esc\n"
        "key Down Down Down Enter Down Down Down Enter PgDn Esc Esc\n"
        "key Down Enter Enter Esc Esc Down Enter Enter Esc Esc\n"
        "key F1 Esc Alt-x Enter Esc\n",
        "walk");
    return script;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    emu::MachineConfig config;
    config.programName = "READER";
    config.workingDirectory = fuzz::writeIssue(data, size);
    host::HeadlessOptions options;
    options.renderPictures = false;
    options.timeLimit = 600 * emu::kSecond;
    host::runHeadless({"READER", &reader::runReader}, config, walk(), options);
    return 0;
}
