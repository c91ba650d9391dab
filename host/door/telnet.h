// The telnet protocol as a door speaks it: commands taken out of the caller's bytes, options
// answered without loops, the window size read, and data bytes 255 doubled on the way out.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace host::door {

namespace telnet {
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr std::uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kTimingMark = 6, kWindowSize = 31;
}  // namespace telnet

class TelnetInput {
public:
    // What a server that talks to a raw connection offers first: character at a time (it
    // echoes, no go-ahead), binary both ways, and the window size asked for. Marks those
    // options as asked, so the client's agreement is not answered again.
    std::string opening();

    // Takes the caller's bytes: data goes to `data` (IAC IAC as one 255), answers to options to
    // `replies`. Keeps the state of a command split across calls.
    void feed(std::string_view bytes, std::string& data, std::string& replies);

    // Timing marks the client asked for (DO TIMING-MARK) since the last call: each is answered
    // with WILL TIMING-MARK once everything it sent before the mark has been dealt with.
    int takeTimingMarks() { return std::exchange(timingMarks_, 0); }

    // The window size the client reported (0 while it has not).
    int columns() const { return columns_; }
    int rows() const { return rows_; }

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    // One side of the options: ours (the client says DO/DONT, we answer WILL/WONT) or the
    // client's (it says WILL/WONT, we answer DO/DONT).
    struct Side {
        bool (*accepts)(std::uint8_t opt);
        std::uint8_t agree, refuse;
        // Per option: enabled, whether we asked (a reply to our own request is not answered),
        // and whether we refused it already (refusals are sent once).
        std::array<bool, 256> on{}, asked{}, refused{};
    };
    static bool weOffer(std::uint8_t opt);
    static bool weAccept(std::uint8_t opt);
    void option(std::uint8_t verb, std::uint8_t opt, std::string& replies);
    static void request(Side& side, std::uint8_t opt, bool enable, std::string& replies);
    void subnegotiation();

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::string sub_;
    Side us_{weOffer, telnet::kWill, telnet::kWont};
    Side them_{weAccept, telnet::kDo, telnet::kDont};
    int columns_ = 0, rows_ = 0;
    int timingMarks_ = 0;
};

// The answer to one timing mark.
std::string timingMarkReply();

// `bytes` with every 255 doubled, as telnet carries a data byte 255.
std::string escapeIac(std::string_view bytes);
void appendEscapingIac(std::string& out, std::string_view bytes);

}  // namespace host::door
