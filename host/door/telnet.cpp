#include "host/door/telnet.h"

namespace host::door {
namespace {

using namespace telnet;

// Longest sub-negotiation kept; a window size needs 5 bytes, anything longer is not read.
constexpr std::size_t kMaxSub = 64;

void command(std::string& out, std::uint8_t verb, std::uint8_t opt) {
    out += static_cast<char>(kIac);
    out += static_cast<char>(verb);
    out += static_cast<char>(opt);
}

}  // namespace

bool TelnetInput::weOffer(std::uint8_t opt) { return opt == kEcho || opt == kSuppressGoAhead || opt == kBinary; }
bool TelnetInput::weAccept(std::uint8_t opt) {
    return opt == kSuppressGoAhead || opt == kBinary || opt == kWindowSize;
}

std::string TelnetInput::opening() {
    std::string out;
    for (std::uint8_t opt : {kEcho, kSuppressGoAhead, kBinary}) {
        command(out, kWill, opt);
        us_.asked[opt] = true;
    }
    for (std::uint8_t opt : {kSuppressGoAhead, kBinary, kWindowSize}) {
        command(out, kDo, opt);
        them_.asked[opt] = true;
    }
    return out;
}

void TelnetInput::option(std::uint8_t verb, std::uint8_t opt, std::string& replies) {
    if (opt == kTimingMark) {
        // Not a state but a mark in the stream: answered later, every time it is asked.
        if (verb == kDo) ++timingMarks_;
        return;
    }
    switch (verb) {
        case kDo: request(us_, opt, true, replies); break;
        case kDont: request(us_, opt, false, replies); break;
        case kWill: request(them_, opt, true, replies); break;
        case kWont: request(them_, opt, false, replies); break;
        default: break;
    }
}

// The client asks for an option to be turned on or off on one side. A change is agreed to
// unless it answers our own request; an option we do not do is refused, once.
void TelnetInput::request(Side& side, std::uint8_t opt, bool enable, std::string& replies) {
    // Only turning on can be refused. Turning off falls to the branch below, where an option that
    // is already off gets no answer.
    if (enable && !side.accepts(opt)) {
        if (!side.refused[opt]) command(replies, side.refuse, opt);
        side.refused[opt] = true;
    } else if (side.on[opt] != enable) {
        // After opening has sent WILL echo, the client's DO finds asked set: the option goes on
        // and nothing is sent. A later DONT turns it off and is answered WONT; a second DONT
        // changes nothing and stays silent, which is what prevents loops.
        side.on[opt] = enable;
        if (!side.asked[opt]) command(replies, enable ? side.agree : side.refuse, opt);
    }
    // One message uses up the request, so the next one for this option counts as the client's own.
    side.asked[opt] = false;
}

void TelnetInput::subnegotiation() {
    // The option byte is followed by two 16-bit numbers, high byte first: 31, 0, 80, 0, 25 means
    // 80 columns and 25 rows.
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
                // Bytes beyond the limit are dropped but still scanned for IAC, so the end of an
                // overlong block is found.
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

std::string timingMarkReply() {
    std::string out;
    command(out, kWill, kTimingMark);
    return out;
}

void appendEscapingIac(std::string& out, std::string_view bytes) {
    for (char ch : bytes) {
        out += ch;
        // The cast matters: where char is signed, a 255 byte would compare as -1 and never match.
        // Use this on data only, since doubling the IAC that starts a command would turn it into
        // data.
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
