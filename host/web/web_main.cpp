// The program binaries' entry in the browser: the same main_reader.cpp and main_advert.cpp as
// the native build, with this programMain in place of the command line's. The page has put
// the files into /issue before the program starts.
#include <emscripten.h>

#include <exception>
#include <string>

#include "host/cli.h"
#include "host/interactive/realtime_pacer.h"
#include "host/web/web_frontend.h"
#include "text/cp437.h"

EM_JS(void, emag_key_wait, (), { Module.emagHost.keyWait(); });
EM_JS(void, emag_ended, (int status, const char* output, const char* stopped),
      { Module.emagHost.ended(status, UTF8ToString(output), UTF8ToString(stopped)); });

namespace host {
namespace {

// Tells the page when the program waits for a key with nothing queued, as the headless host
// takes its checkpoints then; the pacer does the rest.
class PageWatch : public emu::Pacer {
public:
    explicit PageWatch(emu::Pacer& pacer) : pacer_(pacer) {}
    void idle(emu::Machine& machine, emu::IdleKind kind, emu::Nanos deadline) override {
        if (kind == emu::IdleKind::KeyWait && !machine.keyboard().hasQueuedInput()) emag_key_wait();
        pacer_.idle(machine, kind, deadline);
    }

private:
    emu::Pacer& pacer_;
};

// The program's output as the page shows it: code page 437 as Unicode, line ends kept, other
// control characters left out.
std::string outputForPage(const std::string& output) {
    std::string s;
    for (unsigned char c : output) {
        if (c == '\n') s += '\n';
        else if (c >= 0x20) text::appendUtf8(s, text::cp437ToUnicode(c));
    }
    return s;
}

}  // namespace

int programMain(const ProgramInfo& program, int, char**) {
    emu::MachineConfig config;
    config.programName = program.name;
    config.workingDirectory = "/issue";
    emu::Machine machine(config);
    WebFrontend frontend;
    RealtimePacer pacer(frontend);
    PageWatch watch(pacer);
    machine.setPacer(&watch);
    int status = 0;
    std::string stopped;
    try {
        status = runProgram(machine, program.entry);
    } catch (const std::exception& e) {
        stopped = e.what();
        status = 70;
    }
    machine.setPacer(nullptr);
    frontend.present(machine);  // the last screen stays
    emag_ended(status, outputForPage(machine.dos().standardOutput()).c_str(), stopped.c_str());
    return status;
}

}  // namespace host
