#include "host/headless.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "files/atomic_file.h"
#include "tools/art/scene.h"
#include "host/audio/audio.h"

namespace host {
namespace {

Checkpoint capture(emu::Machine& m, const std::string& name, bool picture) {
    Checkpoint c;
    c.name = name;
    c.time = m.now();
    std::copy_n(m.textScreen(), c.screen.size(), c.screen.begin());
    c.dac = m.vga().dacTable();
    const auto& rom = emu::romFont8x16();
    for (int code = 0; code < 256; ++code) {
        auto g = m.vga().glyph(static_cast<std::uint8_t>(code));
        if (!std::equal(g.begin(), g.end(), rom.begin() + code * 16)) c.changedGlyphs[code] = g;
    }
    c.cursorColumn = m.vga().cursorColumn() + 1;
    c.cursorRow = m.vga().cursorRow() + 1;
    c.cursorShape = m.vga().biosCursorShape();
    c.cursorVisible = !m.vga().cursorDisabled();
    if (const auto* s = platform::consoleState(m)) c.console = *s;
    c.fmWriteCount = m.fm().writes().size();
    if (picture) c.rgb = m.vga().render(m.now());
    return c;
}

void writeFileAtomically(const std::filesystem::path& file, const std::string& bytes);

// The checkpoint's files: the picture, the 4000 screen bytes and, when the chip has been
// written, the register log up to this moment (one "TIME_MS REG VALUE" a line).
void writeCheckpointFiles(const Checkpoint& c, const std::filesystem::path& dir, const std::vector<emu::FmWrite>& fm) {
    if (c.fmWriteCount > 0) {
        std::ostringstream log;
        emu::writeFmLog(log, std::vector<emu::FmWrite>(fm.begin(), fm.begin() + static_cast<std::ptrdiff_t>(c.fmWriteCount)));
        writeFileAtomically(dir / (c.name + ".fm"), log.str());
    }
    std::string why;
    if (!c.rgb.empty() && !writePng(dir / (c.name + ".png"), c.rgb, emu::kPixelWidth, emu::kPixelHeight, &why))
        throw RunStop{kWriteFailedStatus, "cannot write " + (dir / (c.name + ".png")).string() + ": " + why};
    writeFileAtomically(dir / (c.name + ".screen"), std::string(c.screen.begin(), c.screen.end()));
}

// The checkpoint as XBin, for art editors: the screen with the 16 colours and the glyphs
// the card shows it with at this moment.
void writeXbinCheckpoint(emu::Machine& m, const Checkpoint& c, const std::filesystem::path& dir) {
    std::array<std::uint8_t, 48> palette{};
    for (int colour = 0; colour < 16; ++colour) {
        emu::Rgb rgb = m.vga().dacEntry(m.vga().dacIndexForColour(colour));
        palette[colour * 3] = rgb.r;
        palette[colour * 3 + 1] = rgb.g;
        palette[colour * 3 + 2] = rgb.b;
    }
    std::array<std::uint8_t, 4096> font;
    std::copy(emu::romFont8x16().begin(), emu::romFont8x16().end(), font.begin());
    for (const auto& [code, rows] : c.changedGlyphs) std::copy(rows.begin(), rows.end(), font.begin() + code * 16);
    std::vector<std::uint8_t> xb = art::screenXbin(c.screen, palette, font, !m.vga().blinkEnabled());
    writeFileAtomically(dir / (c.name + ".xb"), std::string(xb.begin(), xb.end()));
}

// Whole or not at all (see files/atomic_file.h); a failure stops the run naming the file.
void writeFileAtomically(const std::filesystem::path& file, const std::string& bytes) {
    std::string why;
    if (!files::writeAtomically(file, bytes, &why)) throw RunStop{kWriteFailedStatus, "cannot write " + file.string() + ": " + why};
}

// Virtual time: waits jump ahead, and the script's steps fire at the moments they name.
class HeadlessPacer : public emu::Pacer {
public:
    HeadlessPacer(const Script& script, const HeadlessOptions& options, HeadlessResult& result)
        : script_(script), options_(options), result_(result) {}

    void idle(emu::Machine& m, emu::IdleKind kind, emu::Nanos deadline) override {
        discardSoundUnlessKept(m);
        if (m.now() > options_.timeLimit)
            throw RunStop{kTimeLimitStatus, "the run went on past its time limit of " +
                                                 std::to_string(options_.timeLimit / emu::kSecond) + " s"};
        for (;;) {
            runImmediateSteps(m);
            if (kind == emu::IdleKind::KeyWait) {
                emu::Nanos next = m.keyboard().nextByteTime(m.now());
                if (next != emu::kForever) {  // the controller still has bytes to hand over
                    // A program that only glanced at the port (deadline now) takes no time.
                    if (deadline != m.now()) advance(m, next);
                    return;
                }
                if (step_ >= script_.steps.size())
                    throw RunStop{kScriptExhaustedStatus, "script used up while the program waits for a key"};
                const ScriptStep& s = script_.steps[step_];
                if (s.kind == ScriptStep::Key) {
                    m.keyboard().press(m.now(), s.keys[keyInStep_]);
                    if (++keyInStep_ >= s.keys.size()) nextStep(m);
                    return;
                }
                if (s.kind == ScriptStep::Snap) {
                    snapshot(m, s.name);
                    nextStep(m);
                    continue;
                }
                // A wait: nothing happens while the program waits, so time jumps to its end,
                // unless the program only glanced at the keyboard and goes on working.
                if (deadline == m.now()) return;
                advance(m, waitEnd_);
                nextStep(m);
                continue;
            }
            if (step_ < script_.steps.size() && script_.steps[step_].kind == ScriptStep::Wait && waitEnd_ <= deadline) {
                advance(m, waitEnd_);
                nextStep(m);
                continue;
            }
            advance(m, deadline);
            return;
        }
    }

    void start(emu::Machine& m) { enterStep(m); }

    void advance(emu::Machine& m, emu::Nanos to) {
        if (options_.observer) options_.observer->advance(m, to);
        m.advanceTo(to);
    }

    // Without a WAV to write, the chip's samples are let go as they come, so that a long
    // run does not keep them all.
    void discardSoundUnlessKept(emu::Machine& m) {
        if (options_.wavPath || m.fm().samples().size() < 65536) return;
        if (options_.observer) options_.observer->advance(m, m.now());
        std::vector<std::int16_t> scratch(m.fm().samples().size());
        m.fm().takeSamples(scratch.data(), scratch.size());
    }

private:
    void runImmediateSteps(emu::Machine& m) {
        while (step_ < script_.steps.size()) {
            const ScriptStep& s = script_.steps[step_];
            if (s.kind == ScriptStep::Type) {
                for (const auto& k : s.keys) m.keyboard().press(m.now(), k);
            } else if (s.kind == ScriptStep::SnapNow) {
                snapshot(m, s.name);
            } else if (s.kind == ScriptStep::Wait && waitEnd_ <= m.now()) {
                // already over
            } else {
                return;
            }
            nextStep(m);
        }
    }

    void nextStep(emu::Machine& m) {
        ++step_;
        keyInStep_ = 0;
        enterStep(m);
    }

    void enterStep(emu::Machine& m) {
        if (step_ < script_.steps.size() && script_.steps[step_].kind == ScriptStep::Wait)
            waitEnd_ = m.now() + static_cast<emu::Nanos>(script_.steps[step_].milliseconds * 1e6);
    }

    void snapshot(emu::Machine& m, const std::string& name) {
        result_.checkpoints.push_back(capture(m, name, options_.renderPictures || options_.outDir));
        if (options_.outDir) writeCheckpointFiles(result_.checkpoints.back(), *options_.outDir, m.fm().writes());
        if (options_.outDir && options_.xbin) writeXbinCheckpoint(m, result_.checkpoints.back(), *options_.outDir);
    }

    const Script& script_;
    const HeadlessOptions& options_;
    HeadlessResult& result_;
    std::size_t step_ = 0;
    std::size_t keyInStep_ = 0;
    emu::Nanos waitEnd_ = 0;
};

}  // namespace

std::string Checkpoint::text(int row, int from, int to) const {
    std::string s;
    for (int c = from; c <= to; ++c) s += static_cast<char>(character(c, row));
    return s;
}

const Checkpoint* HeadlessResult::find(const std::string& name) const {
    for (const auto& c : checkpoints)
        if (c.name == name) return &c;
    return nullptr;
}

HeadlessResult runHeadless(const ProgramInfo& program, const emu::MachineConfig& config, const Script& script,
                           const HeadlessOptions& options, const std::function<void(emu::Machine&)>& prepare) {
    HeadlessResult result;
    bool writeFailed = false;  // the first file that failed is the one the message names
    emu::MachineConfig cfg = config;
    if (cfg.programName == emu::MachineConfig{}.programName) cfg.programName = program.name;
    auto machine = std::make_unique<emu::Machine>(cfg);
    HeadlessPacer pacer(script, options, result);
    machine->setPacer(&pacer);
    if (prepare) prepare(*machine);
    RunOutcome outcome = runGuarded([&] {
        pacer.start(*machine);
        return runProgram(*machine, program.entry);
    });
    machine->setPacer(nullptr);
    result.exitCode = outcome.status;
    result.message = outcome.message;
    result.scriptExhausted = outcome.status == kScriptExhaustedStatus && !outcome.message.empty();
    writeFailed = outcome.status == kWriteFailedStatus && !outcome.message.empty();
    if (options.wavPath) {
        try {
            machine->fm().renderUntil(machine->now());
            // As the card's output capacitor passes it: a level the chip holds still is silence.
            audio::writeWav(*options.wavPath, audio::acCoupled(machine->fm().samples(), emu::FmChip::kSampleRate),
                            emu::FmChip::kSampleRate);
        } catch (const std::exception& e) {
            if (!writeFailed) result.message = std::string("cannot write the sound: ") + e.what();
            writeFailed = true;
            if (result.exitCode == 0) result.exitCode = kWriteFailedStatus;
        }
    }
    if (options.observer) {
        try {
            options.observer->finish(*machine);
        } catch (const RunStop& stop) {
            result.message = stop.what();
            result.exitCode = stop.status;
        }
    }
    result.standardOutput = machine->dos().standardOutput();
    result.hint = endHint(program, *machine, result.exitCode);
    result.fmWrites = machine->fm().writes();
    result.beeps = machine->beeps();
    result.end = capture(*machine, "end", options.renderPictures || options.outDir);
    if (options.outDir) {
        try {
            writeCheckpointFiles(result.end, *options.outDir, machine->fm().writes());
            if (options.xbin) writeXbinCheckpoint(*machine, result.end, *options.outDir);
        } catch (const RunStop& stop) {
            if (!writeFailed) result.message = stop.what();
            if (result.exitCode == 0) result.exitCode = stop.status;
        }
    }
    return result;
}

}  // namespace host
