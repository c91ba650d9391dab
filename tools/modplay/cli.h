// modplay's command line:
//   modplay FILE                           play, with a live view in a terminal
//   modplay FILE OUT.wav                   render until the song comes back to where it was
//   modplay --info FILE                    what the module holds
// Options: --seconds N or --loops N (how much is played or rendered), --rate N (WAV rate),
// --log OUT.log (the chip's register log; without OUT.wav only the log is written).
//
// Exit statuses: 0 done; 64 bad command line; 65 not a sound module (one line naming what is
// wrong and at which offset); 66 the file cannot be read; 69 no sound device or terminal;
// 73 an output cannot be written.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace modplay {

int runModplay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace modplay
