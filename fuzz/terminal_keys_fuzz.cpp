// The terminal host's key decoder on arbitrary bytes: the whole input at once, and the same
// bytes fed in pieces as reads would bring them (of the size the first byte says). Decoded as
// final, every byte is used; after a flush the decoder holds nothing back. (The two need not give the same keys: a sequence still
// unfinished after 32 bytes is dropped as noise when it spans reads.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = data[0] % 16 + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    host::terminal::DecodeResult whole = host::terminal::decodeKeys(bytes, true);
    if (whole.consumed != bytes.size()) std::abort();

    host::terminal::KeyDecoder decoder;
    for (std::size_t at = 0; at < bytes.size(); at += piece) decoder.feed(bytes.substr(at, piece));
    decoder.flush();
    if (decoder.pending()) std::abort();
    return 0;
}
