#include "sound.h"

namespace host {

std::unique_ptr<SoundOutput> SoundOutput::open(emu::Machine&, std::string& why) {
    why = "this build has no sound output";
    return nullptr;
}

}  // namespace host
