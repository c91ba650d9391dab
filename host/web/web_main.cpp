// The program binaries' entry in the browser: the same main_reader.cpp and main_advert.cpp as
// the native build, with this programMain in place of the command line's. The page has put
// the files into /issue before the program starts. The run takes the one run path of
// the hosts a person sits at: a RealtimePacer over the page's frontend, the chip's sound to
// the page's Web Audio sink, and the host keys of the desktop hosts (captures go to
// /captures in the page's file system and are offered as downloads).
#include <emscripten.h>

#include <string>

#include "host/cli.h"
#include "host/interactive/realtime_pacer.h"
#include "host/web/web_frontend.h"
#include "text/cp437.h"

EM_JS(void, emag_sound_rate, (double rate), { Module.emagHost.soundRate(rate); });
EM_JS(void, emag_ended, (int status, const char* output), { Module.emagHost.ended(status, UTF8ToString(output)); });

namespace host {
namespace {

// Tells the frontend (and so the page) when the program waits for a key with nothing queued,
// as the headless host takes its checkpoints then; the pacer does the rest.
class PageWatch : public emu::Pacer {
public:
    PageWatch(emu::Pacer& pacer, WebFrontend& frontend) : pacer_(pacer), frontend_(frontend) {}
    void idle(emu::Machine& machine, emu::IdleKind kind, emu::Nanos deadline) override {
        frontend_.keyWaiting(kind == emu::IdleKind::KeyWait && !machine.keyboard().hasQueuedInput());
        pacer_.idle(machine, kind, deadline);
    }

private:
    emu::Pacer& pacer_;
    WebFrontend& frontend_;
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

int programMain(const ProgramInfo& given, int, char**) {
    // A page has no command line: its hint for a missing issue names the page's own way.
    ProgramInfo program = given;
    static std::string pageHint;
    if (program.missingFileHint && !program.folderFiles.empty()) {
        pageHint = "no issue files here; put ";
        for (std::size_t i = 0; i < program.folderFiles.size(); ++i) {
            if (i > 0) pageHint += i + 1 == program.folderFiles.size() ? " and " : ", ";
            pageHint += program.folderFiles[i];
        }
        pageHint += " beside the page or name their folder with ?issue=DIR";
        program.missingFileHint = pageHint.c_str();
    }
    emu::MachineConfig config;
    config.programName = program.name;
    config.workingDirectory = "/issue";
    const std::string command = commandName(program.name);
    HostKeyOptions keyOptions;
    keyOptions.captureDir = "/captures";
    HostKeys keys(command, keyOptions);
    WebFrontend frontend(keyOptions.captureDir);
    WebSoundSink sound;
    emag_sound_rate(emu::FmChip::kSampleRate);  // the page's audio context plays at the chip's rate
    RealtimePacer pacer(frontend, [&frontend] { return frontend.clock(); });
    pacer.setSound(&sound);
    pacer.setHostKeys(&keys);
    PageWatch watch(pacer, frontend);

    std::string output;
    RunEnd end;
    end.printOutput = [&](const emu::Machine& machine) {
        frontend.showLast(machine);  // the last screen stays
        output = outputForPage(machine.dos().standardOutput());
    };
    int status = runOnHost(program, config, watch, end);  // a message of the host's goes to stderr
    // The captures came as downloads: the page names them without the folder they were made in.
    const std::string folder = keyOptions.captureDir.string() + "/";
    for (std::string line : keys.report()) {
        for (std::size_t at; (at = line.find(folder)) != std::string::npos;) line.erase(at, folder.size());
        reportMessage(command, line);
    }
    emag_ended(status, output.c_str());
    return status;
}

}  // namespace host
