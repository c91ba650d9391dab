#include "host/door/telnet.h"

namespace host::door {
namespace {

using namespace telnet;

// Longest sub-negotiation kept; a window size needs 5 bytes, anything longer is not read.
constexpr std::size_t kMaxSub = 64;

bool weOffer(std::uint8_t opt) { return opt == kEcho || opt == kSuppressGoAhead || opt == kBinary; }
bool weAccept(std::uint8_t opt) { return opt == kSuppressGoAhead || opt == kBinary || opt == kWindowSize; }

void command(std::string& out, std::uint8_t verb, std::uint8_t opt) {
    out += static_cast<char>(kIac);
    out += static_cast<char>(verb);
    out += static_cast<char>(opt);
}

}  // namespace

std::string TelnetInput::opening() {
    std::string out;
    for (std::uint8_t opt : {kEcho, kSuppressGoAhead, kBinary}) {
        command(out, kWill, opt);
        askedUs_[opt] = true;
    }
    for (std::uint8_t opt : {kSuppressGoAhead, kBinary, kWindowSize}) {
        command(out, kDo, opt);
        askedThem_[opt] = true;
    }
    return out;
}

void TelnetInput::option(std::uint8_t verb, std::uint8_t opt, std::string& replies) {
    switch (verb) {
        case kDo:
            if (!weOffer(opt)) {
                if (!refusedUs_[opt]) command(replies, kWont, opt);
                refusedUs_[opt] = true;
            } else if (!us_[opt]) {
                us_[opt] = true;
                if (!askedUs_[opt]) command(replies, kWill, opt);
            }
            askedUs_[opt] = false;
            break;
        case kDont:
            if (us_[opt]) {
                us_[opt] = false;
                if (!askedUs_[opt]) command(replies, kWont, opt);
            }
            askedUs_[opt] = false;
            break;
        case kWill:
            if (!weAccept(opt)) {
                if (!refusedThem_[opt]) command(replies, kDont, opt);
                refusedThem_[opt] = true;
            } else if (!them_[opt]) {
                them_[opt] = true;
                if (!askedThem_[opt]) command(replies, kDo, opt);
            }
            askedThem_[opt] = false;
            break;
        case kWont:
            if (them_[opt]) {
                them_[opt] = false;
                if (!askedThem_[opt]) command(replies, kDont, opt);
            }
            askedThem_[opt] = false;
            break;
        default:
            break;
    }
}

void TelnetInput::subnegotiation() {
    if (sub_.size() == 5 && static_cast<std::uint8_t>(sub_[0]) == kWindowSize) {
        auto byte = [&](int i) { return static_cast<std::uint8_t>(sub_[static_cast<std::size_t>(i)]); };
        columns_ = byte(1) << 8 | byte(2);
        rows_ = byte(3) << 8 | byte(4);
    }
    sub_.clear();
}

void TelnetInput::feed(std::string_view bytes, std::string& data, std::string& replies) {
    for (char ch : bytes) {
        auto b = static_cast<std::uint8_t>(ch);
        switch (state_) {
            case State::Data:
                if (b == kIac) state_ = State::Iac;
                else data += ch;
                break;
            case State::Iac:
                if (b == kIac) {
                    data += ch;
                    state_ = State::Data;
                } else if (b >= kWill && b <= kDont) {
                    verb_ = b;
                    state_ = State::Option;
                } else if (b == kSb) {
                    sub_.clear();
                    state_ = State::Sub;
                } else {
                    state_ = State::Data;  // NOP, go-ahead, break and the like: nothing to do
                }
                break;
            case State::Option:
                option(verb_, b, replies);
                state_ = State::Data;
                break;
            case State::Sub:
                if (b == kIac) state_ = State::SubIac;
                else if (sub_.size() < kMaxSub) sub_ += ch;
                break;
            case State::SubIac:
                if (b == kSe) {
                    subnegotiation();
                    state_ = State::Data;
                } else {
                    // IAC IAC inside is a data byte of the sub-negotiation; anything else ends it.
                    if (b == kIac && sub_.size() < kMaxSub) sub_ += ch;
                    state_ = b == kIac ? State::Sub : State::Data;
                    if (state_ == State::Data) sub_.clear();
                }
                break;
        }
    }
}

void appendEscapingIac(std::string& out, std::string_view bytes) {
    for (char ch : bytes) {
        out += ch;
        if (static_cast<std::uint8_t>(ch) == kIac) out += ch;
    }
}

std::string escapeIac(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    appendEscapingIac(out, bytes);
    return out;
}

}  // namespace host::door
