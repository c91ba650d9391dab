#include "host/headless.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "text/quote.h"
#include "files/atomic_file.h"
#include "files/exit_status.h"
#include "formats/scene.h"
#include "host/png_file.h"
#include "host/audio/audio.h"

namespace host {
namespace {

Checkpoint capture(emu::Machine& m, const std::string& name, bool picture) {
    Checkpoint c;
    c.name = name;
    c.time = m.now();
    std::copy_n(m.textScreen(), c.screen.size(), c.screen.begin());
    c.dac = m.vga().dacTable();
    for (int code = 0; code < 256; ++code) {
        auto g = m.vga().glyph(static_cast<std::uint8_t>(code));
        if (!emu::isRomGlyph(static_cast<std::uint8_t>(code), g)) c.changedGlyphs[code] = g;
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
        throw RunStop{exit_status::kSoftware, "cannot write " + text::quotedName((dir / (c.name + ".png")).string()) + ": " + why};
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
    std::vector<std::uint8_t> xb = formats::screenXbin(c.screen, palette, font, !m.vga().blinkEnabled());
    writeFileAtomically(dir / (c.name + ".xb"), std::string(xb.begin(), xb.end()));
}

// Whole or not at all (see files/atomic_file.h); a failure stops the run naming the file.
void writeFileAtomically(const std::filesystem::path& file, const std::string& bytes) {
    std::string why;
    if (!files::writeAtomically(file, bytes, &why)) throw RunStop{exit_status::kSoftware, "cannot write " + text::quotedName(file.string()) + ": " + why};
}

// Virtual time: waits jump ahead, and the script's steps fire at the moments they name.
class HeadlessPacer : public emu::Pacer {
public:
    HeadlessPacer(const Script& script, const HeadlessOptions& options, HeadlessResult& result)
        : script_(script), options_(options), result_(result) {}

    void idle(emu::Machine& m, emu::IdleKind kind, emu::Nanos deadline) override {
        passSoundOn(m);
        if (m.now() > options_.timeLimit)
            throw RunStop{exit_status::kTimeLimit, "the run went on past its time limit of " +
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
                    throw RunStop{exit_status::kScriptUsedUp, "script used up while the program waits for a key"};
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

    // The chip's samples go to the WAV as the run goes on, a second of machine time or 64 Ki
    // samples at a time, so that a long run keeps none of them; without a WAV (or once it
    // failed) they are let go.
    void passSoundOn(emu::Machine& m) {
        if (wav_ && m.now() >= nextSoundFlush_) {
            nextSoundFlush_ = m.now() + emu::kSecond;
            m.fm().renderUntil(m.now());
            takeSound(m);
        } else if (m.fm().samples().size() >= 65536) {
            takeSound(m);
        }
    }

    // Opens the WAV before the run; a failure is kept to be told at the end.
    void openSound() {
        if (!options_.wavPath) return;
        try {
            wav_ = std::make_unique<audio::WavStream>(*options_.wavPath,
                                                       static_cast<std::uint32_t>(std::lround(emu::FmChip::kSampleRate)));
            stage_ = std::make_unique<audio::OutputStage>(static_cast<int>(std::lround(emu::FmChip::kSampleRate)));
        } catch (const std::exception& e) {
            soundError_ = e.what();
        }
    }

    // The rest of the sound, up to the end of the run, and the WAV put in place. Returns the
    // failure, if the sound could not be written (now or earlier in the run).
    std::string finishSound(emu::Machine& m) {
        if (wav_) {
            m.fm().renderUntil(m.now());
            takeSound(m, false);  // the recording, if any, has finished
        }
        if (wav_) {
            try {
                wav_->finish();
            } catch (const std::exception& e) {
                soundError_ = e.what();
            }
            wav_.reset();
        }
        return soundError_;
    }
    bool soundFailed() const { return !soundError_.empty(); }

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
        Checkpoint& c = result_.checkpoints.back();
        if (options_.outDir) writeCheckpointFiles(c, *options_.outDir, m.fm().writes());
        if (options_.outDir && options_.xbin) writeXbinCheckpoint(m, c, *options_.outDir);
        // The picture was wanted for its file only: it is written, so it goes.
        if (!options_.renderPictures) std::vector<std::uint8_t>().swap(c.rgb);
    }

    // Everything the chip has rendered, to the WAV as the card's output capacitor passes it
    // (a level the chip holds still is silence), or let go.
    void takeSound(emu::Machine& m, bool tellObserver = true) {
        // A recording takes its sound from the chip too, before the samples go.
        if (tellObserver && options_.observer) options_.observer->advance(m, m.now());
        sound_.resize(m.fm().samples().size());
        sound_.resize(m.fm().takeSamples(sound_.data(), sound_.size()));
        if (!wav_) return;
        for (auto& x : sound_) x = stage_->next(x);
        try {
            wav_->append(sound_);
        } catch (const std::exception& e) {
            // The run goes on; the end says what failed.
            soundError_ = e.what();
            wav_.reset();
        }
    }

    const Script& script_;
    const HeadlessOptions& options_;
    HeadlessResult& result_;
    std::unique_ptr<audio::WavStream> wav_;
    std::unique_ptr<audio::OutputStage> stage_;
    std::vector<std::int16_t> sound_;
    emu::Nanos nextSoundFlush_ = 0;
    std::string soundError_;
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
    auto machine = std::make_unique<emu::Machine>(withHeldFiles(cfg));
    HeadlessPacer pacer(script, options, result);
    machine->setPacer(&pacer);
    if (prepare) prepare(*machine);
    pacer.openSound();
    RunOutcome outcome = runGuarded([&] {
        loadProgramPart(program, machine->config());
        pacer.start(*machine);
        return runProgram(*machine, program.entry);
    });
    machine->setPacer(nullptr);
    result.exitCode = outcome.status;
    result.message = outcome.message;
    result.scriptExhausted = outcome.status == exit_status::kScriptUsedUp && !outcome.message.empty();
    writeFailed = outcome.status == exit_status::kSoftware && !outcome.message.empty();
    if (options.observer) {
        try {
            options.observer->finish(*machine);
        } catch (const RunStop& stop) {
            result.message = stop.what();
            result.exitCode = stop.status;
            writeFailed = true;
        }
    }
    if (options.wavPath) {
        // A sound that failed during the run failed before anything that stopped it.
        bool failedEarlier = pacer.soundFailed();
        std::string why = pacer.finishSound(*machine);
        if (!why.empty()) {
            if (!writeFailed || failedEarlier) result.message = "cannot write the sound: " + why;
            writeFailed = true;
            if (result.exitCode == 0) result.exitCode = exit_status::kSoftware;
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
