#include "host/interactive/realtime_pacer.h"

#include <algorithm>

namespace host {

RealtimePacer::RealtimePacer(Frontend& frontend, WallClock wallClock)
    : frontend_(frontend), clock_(std::move(wallClock)) {
    if (!clock_) {
        clock_ = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        };
    }
}

emu::Nanos RealtimePacer::wallNow() const { return static_cast<emu::Nanos>(clock_().count()); }

bool Frontend::press(emu::Machine& machine, const emu::KeyStroke& stroke) {
    if (hostKeys_ && hostKeys_->take(machine, stroke)) return false;
    machine.keyboard().press(machine.now(), stroke);
    return true;
}

void RealtimePacer::setHostKeys(HostKeys* keys) {
    keys_ = keys;
    frontend_.setHostKeys(keys);
}

emu::Nanos RealtimePacer::machineTimeAt(emu::Nanos wall) const {
    return baseMachine_ + (wall - baseWall_) * static_cast<emu::Nanos>(speed_);
}

emu::Nanos RealtimePacer::wallSpan(emu::Nanos machineSpan) const {
    return machineSpan / static_cast<emu::Nanos>(speed_);
}

void RealtimePacer::rebase(emu::Nanos machineTime, emu::Nanos wall) {
    baseMachine_ = machineTime;
    baseWall_ = wall;
    frameMachineKnown_ = false;  // in machine time the last frame's moment is elsewhere now
}

void RealtimePacer::followSpeed(emu::Nanos now, emu::Nanos wall) {
    int speed = keys_ ? keys_->speed() : 1;
    if (speed == speed_) return;
    speed_ = speed;
    rebase(now, wall);
}

void RealtimePacer::advanceTo(emu::Machine& machine, emu::Nanos to) {
    if (keys_ && keys_->recording()) keys_->recordThrough(machine, to);
    machine.advanceTo(to);
}

void RealtimePacer::dropRecordedSamples(emu::Machine& machine) {
    // ChipSound leaves a chip that was never written alone; the recording renders it all the
    // same (silence), and nothing else would take those samples.
    scratch_.resize(machine.fm().samples().size());
    machine.fm().takeSamples(scratch_.data(), scratch_.size());
}

void RealtimePacer::presentIfDue(emu::Machine& machine, emu::Nanos wall) {
    if (wall < nextFrameWall_) return;
    // The machine time of the moment this frame was due on the refresh's grid (of now, when
    // it is so late that the grid starts afresh).
    const emu::Nanos late = wall - nextFrameWall_ < kFrameInterval / 2 ? wall - nextFrameWall_ : 0;
    const emu::Nanos wallMachine = machineTimeAt(wall), lateMachine = late * static_cast<emu::Nanos>(speed_);
    frameMachine_ = wallMachine > lateMachine ? wallMachine - lateMachine : 0;
    frameMachineKnown_ = true;
    frontend_.present(machine);
    // The recording takes the chip's samples first, whether they are heard or not.
    if (keys_) keys_->recordThrough(machine, machine.now());
    // Muted, or too fast to be worth hearing: the samples are let go as they are made.
    sound_.setSink(keys_ && !keys_->soundOn() ? nullptr : sink_);
    sound_.feed(machine);
    if (keys_ && keys_->recording()) dropRecordedSamples(machine);
    ++frames_;
    emu::Nanos after = wallNow();
    // The frame came right after a look at the input (the wait for it): however long showing
    // it took, the next look is not due before a poll interval from here.
    lastInputPollWall_ = std::max(lastInputPollWall_, after);
    emu::Nanos next = nextFrameWall_ + kFrameInterval;
    // Frames keep to the refresh's own grid, so that they come at its rate however late each
    // is looked at; a frame more than half a refresh late starts the grid afresh instead of
    // making the next ones come in a burst. And when showing a frame takes long (a slow
    // terminal), the program gets as much time again (up to a limit) before the next one, so
    // frames become fewer instead of taking all the time.
    if (next < wall + kFrameInterval / 2) next = wall + kFrameInterval;
    next = std::max(next, after + std::min(after - wall, kSlowFrameAllowance));
    nextFrameWall_ = next;
}

void RealtimePacer::start(emu::Machine& machine) {
    const emu::Nanos wall = wallNow();
    started_ = true;
    rebase(machine.now(), wall);
    nextFrameWall_ = wall;
    lastInputPollWall_ = wall;
}

// A poll that the wall clock read a moment ago already allows goes on without a look at the
// clock: a retrace wait makes hundreds of these a frame.
bool RealtimePacer::runUnclocked(emu::Machine& machine, emu::Nanos target) {
    if (target > clearUntil_ || unclockedPolls_ >= kUnclockedPolls) {
        clearUntil_ = 0;
        return false;
    }
    ++unclockedPolls_;
    advanceTo(machine, target);
    return true;
}

// The machine time the wall clock stands for now (`wall` is set to the clock's reading).
emu::Nanos RealtimePacer::lookAtClock(emu::Machine& machine, emu::Nanos& wall) {
    if (keys_) keys_->followRecording(machine);  // Shift-F12 pressed since the last look
    wall = wallNow();
    followSpeed(machine.now(), wall);
    emu::Nanos wallMachine = machineTimeAt(wall);
    if (machine.now() + kMaxLag < wallMachine) {
        // The host was held up (suspended, or too slow for a while): carry on from here
        // instead of racing the program through the lost time.
        rebase(machine.now(), wall);
        wallMachine = machine.now();
    }
    return wallMachine;
}

// The wall has reached the target: the machine runs to it, and a program that never has to
// wait still gets its input now and then. Polls up to `clearLimit` may then go on unclocked,
// unless a frame was just shown.
void RealtimePacer::reachTarget(emu::Machine& machine, emu::Nanos target, emu::Nanos wall, emu::Nanos clearLimit,
                                bool presentedNow) {
    advanceTo(machine, target);
    if (wall >= lastInputPollWall_ + kInputPollInterval) {
        lastInputPollWall_ = wall;
        frontend_.pumpInput(machine, std::chrono::nanoseconds(0));
    } else if (!presentedNow) {
        clearUntil_ = clearLimit;
        unclockedPolls_ = 0;
    }
}

// A key wait gives the program a look once a frame, unless the frontend says the screen stands
// still until a known moment and the chip has nothing to play: then it sleeps until that moment
// (or input), and shows the frame that is due then. False: the program is to look now.
bool RealtimePacer::restInKeyWait(emu::Machine& machine, emu::Nanos wall, emu::Nanos wallMachine,
                                  emu::Nanos& restUntilWall) {
    frontend_.keyWait(machine);
    emu::Nanos due = frontend_.nextScreenChange(machine);
    if (due == 0 || !machine.fm().writes().empty()) return false;
    emu::Nanos rest = due > wallMachine ? wallSpan(due - wallMachine) : 0;
    restUntilWall = wall + std::min(rest, kMaxRest);
    return true;
}

void RealtimePacer::idle(emu::Machine& machine, emu::IdleKind kind, emu::Nanos deadline) {
    if (!started_) start(machine);

    // Bytes the keyboard controller already holds arrive in their own time: a program waiting
    // for a key or a status bit should see them then. A timed delay runs to its end regardless.
    emu::Nanos target = deadline;
    if (kind != emu::IdleKind::Delay) target = std::min(target, machine.keyboard().nextByteTime(machine.now()));
    if (runUnclocked(machine, target)) return;
    const bool forever = target == emu::kForever;
    bool presented = false;
    emu::Nanos restUntilWall = 0;  // a key wait with nothing due sleeps to here
    bool toTarget = false;         // the last sleep let the wall catch up with the target

    for (;;) {
        emu::Nanos wall = 0;
        const emu::Nanos wallMachine = lookAtClock(machine, wall);
        std::uint64_t framesBefore = frames_;
        presentIfDue(machine, wall);
        presented = presented || frames_ != framesBefore;

        // A status poll that has got past the moment of the frame last shown (and the
        // allowance) sleeps through to the next frame however far behind the wall it is, so
        // that each frame shows the machine as it was at the same point of its grid: how long
        // showing a frame took and when the program was let run do not move it.
        const emu::Nanos pollStop = frameMachineKnown_ ? frameMachine_ + kAheadAllowance : emu::kForever;
        // (Machine time that ran ahead of the wall, and has just been caught up with, is not.)
        const bool pollPastFrame = kind == emu::IdleKind::StatusPoll && !forever && target > pollStop && !toTarget;
        if (!forever && wallMachine + kAheadAllowance >= target && !pollPastFrame) {
            reachTarget(machine, target, wall, std::min(wallMachine + kAheadAllowance, pollStop),
                        frames_ != framesBefore);
            return;
        }
        advanceTo(machine, forever ? wallMachine : std::min(wallMachine, target));
        if (forever && presented) {
            if (!restInKeyWait(machine, wall, wallMachine, restUntilWall)) return;
            presented = false;
        }

        emu::Nanos wakeWall = std::max(nextFrameWall_, restUntilWall);
        emu::Nanos wait = wakeWall > wall ? wakeWall - wall : 0;
        if (!forever) {
            // A status poll that has caught up with the wall (its next change a moment ahead)
            // sleeps through to the next frame, and then runs through the polls of the time
            // slept in one go: a retrace wait wakes once a frame instead of once an allowance.
            // Machine time trails the wall by up to a frame for it, which nobody sees: the
            // frame shown and the sound handed on are the machine's as far as it has got.
            const emu::Nanos ahead = target > wallMachine ? target - wallMachine : 0;
            const bool sleepThrough = pollPastFrame && ahead <= kCaughtUp;
            toTarget = !sleepThrough && wallSpan(ahead) <= wait;
            if (toTarget) wait = wallSpan(ahead);
        }
        bool delivered = frontend_.pumpInput(machine, std::chrono::nanoseconds(static_cast<std::int64_t>(wait)));
        wall = wallNow();
        lastInputPollWall_ = wall;
        // A planned sleep is no hold-up: machine time went on with the wall meanwhile.
        if (restUntilWall != 0) advanceTo(machine, machineTimeAt(wall));
        if (delivered && kind != emu::IdleKind::Delay) {
            emu::Nanos reached = machineTimeAt(wall);
            advanceTo(machine, forever ? reached : std::min(reached, target));
            return;
        }
    }
}

int runRealtime(const ProgramInfo& program, const emu::MachineConfig& config, Frontend& frontend,
                audio::SoundSink* sound, const RunEnd& end, const HostKeyOptions& keyOptions) {
    const std::string command = commandName(program.name);
    HostKeys keys(command, keyOptions);
    RealtimePacer pacer(frontend);
    pacer.setSound(sound);
    pacer.setHostKeys(&keys);
    // A recording still running when the program ends or is stopped is finished first.
    RunEnd ending = end;
    ending.linger = [&](emu::Machine& machine, const RunOutcome& outcome) {
        keys.stopRecording(machine);
        if (end.linger) end.linger(machine, outcome);
    };
    // The frontend may be gone after the run (the window host lets go of it in end.release):
    // the keys are not taken back from it, and it does not press keys after the run.
    int status = runOnHost(program, config, pacer, ending);
    for (const std::string& line : keys.report()) reportMessage(command, line);
    return status;
}

}  // namespace host
