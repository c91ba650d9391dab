// The keys an interactive host keeps for itself. The programs switch DOS's break check off, so
// nothing in them ends a run; and some of their waits are long. Every host a person sits at
// (window, terminal, and the ones to come) gets the same keys the same way: its frontend hands
// each key stroke to Frontend::press (host/interactive/realtime_pacer.h), which gives the
// host's keys to HostKeys and the rest to the program.
//
//   Ctrl-C, Ctrl-C   stop (twice within a second; the first still reaches the program)
//   F11              fast-forward on/off: machine time at 8x the wall clock, sound muted
//   Shift-F11        sound off/on
//   F12              capture the screen into the capture folder
//   Shift-F12        start/stop a video recording into the capture folder (where the host
//                    can record: HostKeyOptions::startRecording)
//
// F11 and F12 with any modifier belong to the host and never reach the program; those not
// listed do nothing.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/runner.h"
#include "machine/machine.h"

namespace host {

// Make codes of the keys the host keeps (set 1; neither program reads them).
constexpr emu::KeyCode kHostKeyF11{0x57};
constexpr emu::KeyCode kHostKeyF12{0x58};

// How fast machine time runs while fast-forwarding.
constexpr int kFastForwardSpeed = 8;
// The second Ctrl-C must come within this time of the first to stop the run.
constexpr std::chrono::milliseconds kStopKeyInterval{1000};

// The lines `--help` shows for these keys.
extern const char kHostKeysHelp[];

struct HostKeyOptions {
    // Where captures and recordings go; empty for defaultCaptureDir().
    std::filesystem::path captureDir;
    // Starts a recording into the folder from machine time `now` (video::startRecording);
    // throws std::exception saying why it cannot. Empty: Shift-F12 does nothing (the browser,
    // which does not link the recorder).
    std::function<Recording(const std::filesystem::path& folder, emu::Nanos now)> startRecording;
};

// $XDG_DATA_HOME/emag/captures, or ~/.local/share/emag/captures; empty when neither
// XDG_DATA_HOME (absolute) nor HOME is set.
std::filesystem::path defaultCaptureDir();

// The picture scaled to `width` x `height` by averaging the source pixels each target pixel
// covers (a box filter): the 720x400 picture becomes its 4:3 form at 960x720 without lost or
// doubled rows.
std::vector<std::uint8_t> scalePicture(const std::vector<std::uint8_t>& rgb, int width, int height, int toWidth,
                                       int toHeight);

// One capture of the machine as it is now: NAME.png (720x400), NAME-960x720.png and
// NAME.screen (the 4000 bytes of the text screen), NAME being "PROGRAM-YYYY-MM-DD-HHMMSS"
// in local time (with "-2", "-3"... when that is taken). Makes `dir` when needed. Returns the
// paths written; throws std::runtime_error saying what could not be written.
std::vector<std::filesystem::path> writeCapture(const emu::Machine& machine, const std::filesystem::path& dir,
                                                const std::string& program, std::time_t when);

class HostKeys {
public:
    using WallClock = std::function<std::chrono::nanoseconds()>;

    // `program` names the captures ("reader"); `wallClock` defaults to the monotonic clock.
    explicit HostKeys(std::string program, HostKeyOptions options = {}, WallClock wallClock = {});

    // Whether `stroke` is one of the host's keys.
    static bool isHostKey(const emu::KeyStroke& stroke);
    // Whether the host acts on `stroke`: its own keys, and Ctrl-C, which it counts. A frontend
    // that drops keys (a full keyboard buffer) still hands these on.
    static bool watches(const emu::KeyStroke& stroke);

    // Takes a stroke from the person: a host key is acted on here and true returned; any
    // other is left for the program (false). The second Ctrl-C within kStopKeyInterval throws
    // RunStop{exit_status::kStopped, ...}, and that Ctrl-C is the host's.
    bool take(const emu::Machine& machine, const emu::KeyStroke& stroke);

    // 1, or kFastForwardSpeed while fast-forwarding.
    int speed() const { return fastForward_ ? kFastForwardSpeed : 1; }
    bool fastForward() const { return fastForward_; }
    bool muted() const { return muted_; }
    // Whether the chip's sound goes out now: not muted and not fast-forwarding.
    bool soundOn() const { return !muted_ && !fastForward_; }

    // The recording: Shift-F12 only asks for a start or a stop (take() sees a read-only
    // machine); the pacer acts on it at its next wait with followRecording(), feeds the
    // recording with recordThrough() before each jump of machine time and before the chip's
    // samples go out, and the run's end finishes it with stopRecording(). A recording that
    // fails is dropped (its temporary removed) and reported; the run goes on.
    void followRecording(emu::Machine& machine);
    void recordThrough(emu::Machine& machine, emu::Nanos to);
    void stopRecording(emu::Machine& machine);
    bool recording() const { return recording_.observer != nullptr; }

    // What to tell the person after the run, one line each: the files captured and
    // recorded, and those that failed.
    const std::vector<std::string>& report() const { return report_; }

private:
    void capture(const emu::Machine& machine);
    void recordingFailed(const std::exception& e);

    std::string program_;
    HostKeyOptions options_;
    WallClock clock_;
    bool fastForward_ = false;
    bool muted_ = false;
    bool ctrlCSeen_ = false;
    std::chrono::nanoseconds lastCtrlC_{0};
    bool recordToggle_ = false;  // Shift-F12 was pressed since the last followRecording()
    Recording recording_;
    std::vector<std::string> report_;
};

}  // namespace host
