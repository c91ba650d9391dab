// The FM chip's sound for the window host: the samples the chip made up to machine time go to
// the audio device once a frame, so the sound follows the program as the picture does.
#pragma once
#include <memory>
#include <string>

#include "machine.h"

namespace host {

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Hands the device everything the chip produced up to machine.now().
    virtual void feed(emu::Machine& machine) = 0;

    // Opens the default audio device for `machine`'s chip; null when this build has no sound
    // output or no device can be opened (then `why` says why, for one line on stderr).
    static std::unique_ptr<SoundOutput> open(emu::Machine& machine, std::string& why);
};

}  // namespace host
