#include "host/web/web_frontend.h"

#include <emscripten.h>

#include "machine/vga.h"
#include "text/screen.h"

// The page's side (host/web/site/emag.js sets Module.emagHost before the program starts).
EM_JS(int, emag_take_scan_code, (), { return Module.emagHost.takeScanCode(); });
// A frame is shown (rgb null: the same picture as before).
EM_JS(void, emag_present, (const std::uint8_t* rgb, int width, int height), {
    Module.emagHost.present(rgb ? HEAPU8.subarray(rgb, rgb + width * height * 3) : null, width, height);
});
EM_JS(void, emag_play_sound, (const std::int16_t* samples, int count, double rate), {
    Module.emagHost.playSound(HEAP16.subarray(samples >> 1, (samples >> 1) + count), rate);
});

namespace host {
namespace {

// Longest the program may run without giving the browser a turn, when it never has to wait.
constexpr auto kLongestWithoutYield = std::chrono::milliseconds(50);

}  // namespace

bool WebFrontend::pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) {
    auto takeKeys = [&] {
        bool delivered = false;
        for (int code; (code = emag_take_scan_code()) >= 0;) {
            machine.keyboard().pushScanCode(machine.now(), static_cast<std::uint8_t>(code));
            delivered = true;
        }
        return delivered;
    };
    if (takeKeys()) return true;
    auto now = std::chrono::steady_clock::now();
    // Whole milliseconds, rounded up: a shorter sleep would only have the pacer spin.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    if (ms <= 0 && now - lastYield_ < kLongestWithoutYield) return false;
    emscripten_sleep(static_cast<unsigned>(ms));
    lastYield_ = std::chrono::steady_clock::now();
    return takeKeys();
}

std::vector<std::uint8_t> WebFrontend::pictureState(const emu::Machine& machine, emu::Nanos now) {
    const emu::Vga& vga = machine.vga();
    std::vector<std::uint8_t> s(vga.textMemory(), vga.textMemory() + text::kScreenBytes);
    s.reserve(s.size() + 256 * 16 + 16 * 3 + 16);
    for (int code = 0; code < 256; ++code) {
        auto rows = vga.glyph(static_cast<std::uint8_t>(code));
        s.insert(s.end(), rows.begin(), rows.end());
    }
    for (int c = 0; c < 16; ++c) {
        emu::Rgb rgb = vga.colour(c);
        s.insert(s.end(), {rgb.r, rgb.g, rgb.b});
    }
    bool cursorShown = !vga.cursorDisabled();
    s.insert(s.end(), {static_cast<std::uint8_t>(vga.cursorStart()), static_cast<std::uint8_t>(vga.cursorEnd()),
                       static_cast<std::uint8_t>(vga.cursorColumn()), static_cast<std::uint8_t>(vga.cursorRow()),
                       vga.sequencerRegister(1),
                       static_cast<std::uint8_t>(vga.blinkEnabled() << 2 | vga.lineGraphics() << 1 | cursorShown)});
    // The phases count only where they show: a blinking cell, a cursor that is on.
    bool blinking = false;
    if (vga.blinkEnabled())
        for (int cell = 0; cell < emu::kTextColumns * emu::kTextRows && !blinking; ++cell)
            blinking = (vga.textMemory()[cell * 2 + 1] & 0x80) != 0;
    s.push_back(static_cast<std::uint8_t>((blinking && emu::Vga::blinkOn(now)) << 1 |
                                          (cursorShown && emu::Vga::cursorOn(now))));
    return s;
}

void WebFrontend::present(emu::Machine& machine) {
    // Sound first, so that the page knows the machine time of the frame that follows. The
    // page plays the samples, or lets them go while it has no sound yet: either way
    // nothing piles up here.
    emu::FmChip& chip = machine.fm();
    chip.renderUntil(machine.now());
    sound_.resize(chip.samples().size());
    sound_.resize(chip.takeSamples(sound_.data(), sound_.size()));
    if (!sound_.empty()) emag_play_sound(sound_.data(), static_cast<int>(sound_.size()), emu::FmChip::kSampleRate);

    std::vector<std::uint8_t> state = pictureState(machine, machine.now());
    if (state != shownState_) {
        std::vector<std::uint8_t> rgb = machine.vga().render(machine.now());
        emag_present(rgb.data(), emu::kPixelWidth, emu::kPixelHeight);
        shownState_ = std::move(state);
    } else {
        emag_present(nullptr, emu::kPixelWidth, emu::kPixelHeight);
    }
}

}  // namespace host
