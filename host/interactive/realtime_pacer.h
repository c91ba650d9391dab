// Pacing for interactive hosts: machine time follows the wall clock, frames are shown at the
// display's refresh rate at most, the chip's sound goes out as it is made, and the host sleeps
// (waiting for input) while the program idles.
//
// A host a person sits at is a Frontend and one call:
//   host::runRealtime(program, config, frontend, sink);  // sink: an audio::SoundSink, or null
//
// The frontend hands every key stroke it reads to Frontend::press, which keeps the host's own
// keys (host/interactive/host_keys.h: stop, fast-forward, mute, capture) from the program.
#pragma once
#include <chrono>
#include <functional>
#include <vector>

#include "host/audio/sound.h"
#include "host/interactive/host_keys.h"
#include "host/runner.h"
#include "machine/machine.h"

namespace host {

// What an interactive host does for the pacer: bring input and show frames.
class Frontend {
public:
    virtual ~Frontend() = default;
    // Waits up to `timeout` for host input, hands any key strokes to press(), and returns
    // true when it delivered something to the program. This is the pacer's only way to wait.
    virtual bool pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) = 0;
    // Shows the machine's screen as it is now; called at most once a refresh. (The pacer
    // itself hands the sound on, right after.)
    virtual void present(emu::Machine& machine) = 0;

    // For a frontend that shows only what changed: the machine time at which the screen next
    // changes by itself (a blink; emu::VgaRowWatch::nextDue), kForever for never. In a key
    // wait with a silent chip the pacer then sleeps until that moment or until input, instead
    // of waking every refresh. 0 (the default): wake every refresh.
    virtual emu::Nanos nextScreenChange(const emu::Machine&) { return 0; }

    // The program waits for a key with nothing queued, and the screen it waits on has been
    // shown (the door answers a caller's timing marks here). Nothing by default.
    virtual void keyWait(emu::Machine&) {}

    // A key stroke the person typed: the host's own keys go to the HostKeys the pacer gave
    // (false: nothing for the program), every other stroke to the machine's keyboard (true).
    // Without host keys (a frontend used on its own) every stroke goes to the keyboard. May
    // throw RunStop (Ctrl-C twice).
    bool press(emu::Machine& machine, const emu::KeyStroke& stroke);
    // The host keys for the length of one run (RealtimePacer::setHostKeys gives them).
    void setHostKeys(HostKeys* keys) { hostKeys_ = keys; }

protected:
    // The host keys given, or null (for a frontend that has to see its keys before press()).
    HostKeys* hostKeys() const { return hostKeys_; }

private:
    HostKeys* hostKeys_ = nullptr;
};

// Machine time follows the wall clock. When the program idles the pacer shows a frame when one
// is due, waits for input or until the deadline or the next frame without burning a core, and
// advances machine time to min(deadline, wall time). When machine time runs ahead of the wall
// (port accesses cost machine time) it waits until the wall catches up; when it lags far behind
// (the host was slow) it re-bases instead of racing to catch up. A status poll (a retrace wait)
// that has got past the moment the last frame was due sleeps until the next frame and then runs
// through the polls of that time in one go: it wakes the host once a frame, and every frame
// shows the machine at the same point of the refresh grid. With every frame the chip's
// samples up to machine time go to the sound sink through audio::ChipSound, which keeps at
// most ChipSound::kMaxQueuedSeconds queued and eases in after an underrun. A recording the
// host keys started (Shift-F12) sees every jump of machine time and the sound before that.
class RealtimePacer : public emu::Pacer {
public:
    using WallClock = std::function<std::chrono::nanoseconds()>;

    // `wallClock` defaults to the monotonic system clock; tests pass their own.
    explicit RealtimePacer(Frontend& frontend, WallClock wallClock = {});

    void idle(emu::Machine& machine, emu::IdleKind kind, emu::Nanos deadline) override;

    // Where the chip's sound goes from now on; null (the default) lets it go unheard.
    void setSound(audio::SoundSink* sink) { sink_ = sink; }
    // The host's keys, handed to the frontend too: their speed and sound switches apply here.
    void setHostKeys(HostKeys* keys);

    // How far machine time may lag the wall before the pacer gives up catching up.
    static constexpr emu::Nanos kMaxLag = 250 * emu::kMillisecond;
    // How far machine time may run ahead of the wall before the pacer waits: short waits (a
    // status bit that changes every few microseconds) are not worth a sleep each.
    static constexpr emu::Nanos kAheadAllowance = 500 * emu::kMicrosecond;
    // The shortest gap between two frames.
    static constexpr emu::Nanos kFrameInterval = emu::kFrameNanos;
    // The most a slow frame holds back the next one (beyond the usual interval).
    static constexpr emu::Nanos kSlowFrameAllowance = 8 * emu::kFrameNanos;
    // The longest a key wait sleeps at once when the frontend says nothing is due.
    static constexpr emu::Nanos kMaxRest = emu::kSecond;
    // How often input is looked at while the program idles without ever having to wait.
    static constexpr emu::Nanos kInputPollInterval = emu::kMillisecond;
    // A status poll whose next change lies no further ahead of the wall than this has caught
    // up with it: it sleeps until the next frame instead of until that change.
    static constexpr emu::Nanos kCaughtUp = 2 * kAheadAllowance;
    // Polls in a row that go on without reading the clock, when the last reading allows them.
    static constexpr int kUnclockedPolls = 64;

private:
    emu::Nanos wallNow() const;
    // Machine time that corresponds to wall time `wall` under the current base and speed.
    emu::Nanos machineTimeAt(emu::Nanos wall) const;
    // Wall time that `machineSpan` of machine time takes at the current speed.
    emu::Nanos wallSpan(emu::Nanos machineSpan) const;
    void rebase(emu::Nanos machineTime, emu::Nanos wall);
    // Follows a change of the host keys' speed, from machine time `now` at wall time `wall`.
    void followSpeed(emu::Nanos now, emu::Nanos wall);
    void presentIfDue(emu::Machine& machine, emu::Nanos wall);
    // The steps of idle.
    void start(emu::Machine& machine);
    bool runUnclocked(emu::Machine& machine, emu::Nanos target);
    emu::Nanos lookAtClock(emu::Machine& machine, emu::Nanos& wall);
    void reachTarget(emu::Machine& machine, emu::Nanos target, emu::Nanos wall, emu::Nanos clearLimit,
                     bool presentedNow);
    bool restInKeyWait(emu::Machine& machine, emu::Nanos wall, emu::Nanos wallMachine, emu::Nanos& restUntilWall);
    // machine.advanceTo(to), the recording (if any) fed first.
    void advanceTo(emu::Machine& machine, emu::Nanos to);
    void dropRecordedSamples(emu::Machine& machine);

    Frontend& frontend_;
    WallClock clock_;
    bool started_ = false;
    // machine time = baseMachine_ + (wall - baseWall_) * speed_.
    emu::Nanos baseMachine_ = 0, baseWall_ = 0;
    int speed_ = 1;
    HostKeys* keys_ = nullptr;
    audio::SoundSink* sink_ = nullptr;
    emu::Nanos nextFrameWall_ = 0;
    emu::Nanos lastInputPollWall_ = 0;
    // Machine time up to which idles return at once without a look at the clock (the last
    // reading's allowance), and how many have done so since.
    emu::Nanos clearUntil_ = 0;
    int unclockedPolls_ = 0;
    // The machine time at which the frame last shown was due (frameMachineKnown_: since the
    // last re-basing): status polls past it (and the allowance) wait for the next frame.
    emu::Nanos frameMachine_ = 0;
    bool frameMachineKnown_ = false;
    std::uint64_t frames_ = 0;
    audio::ChipSound sound_;
    std::vector<std::int16_t> scratch_;
};

// The run path of a host a person sits at (window, terminal, and the ones to come): runOnHost
// (host/runner.h) with a RealtimePacer driving `frontend`, the chip's sound going to `sound`
// (null: none), and the host keys (host_keys.h) on the frontend's strokes. Returns the exit
// status; `end` as for runOnHost, with a recording still running finished before end.linger;
// afterwards the host keys' report (the captures and recordings) on stderr.
int runRealtime(const ProgramInfo& program, const emu::MachineConfig& config, Frontend& frontend,
                audio::SoundSink* sound, const RunEnd& end = {}, const HostKeyOptions& keys = {});

}  // namespace host
