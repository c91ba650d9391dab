#include "host/web/web_frontend.h"

#include <emscripten.h>

#include <algorithm>
#include <utility>

#include "files/exit_status.h"
#include "host/runner.h"
#include "machine/vga.h"
#include "text/screen.h"

// The page's side (host/web/site/emag.js sets Module.emagHost before the program starts).
EM_JS(int, emag_take_scan_code, (), { return Module.emagHost.takeScanCode(); });
// A frame is shown at machine time `ms` (rgb null: the same picture as before).
EM_JS(void, emag_present, (const std::uint8_t* rgb, int width, int height, double ms), {
    Module.emagHost.present(rgb ? HEAPU8.subarray(rgb, rgb + width * height * 3) : null, width, height, ms);
});
EM_JS(void, emag_play_sound, (const std::int16_t* samples, int count, double rate), {
    Module.emagHost.playSound(HEAP16.subarray(samples >> 1, (samples >> 1) + count), rate);
});
EM_JS(double, emag_sound_queued, (), { return Module.emagHost.soundQueued(); });
// What the page wants of the clock: 1 fast time, 2 hidden (both may be set).
EM_JS(int, emag_page_time, (), { return Module.emagHost.pageTime(); });
// The program started to wait for a key with nothing queued.
EM_JS(void, emag_key_wait, (), { Module.emagHost.keyWait(); });
// What the page's buttons asked for (a WebFrontend::PageRequest), -1 when nothing.
EM_JS(int, emag_take_request, (), { return Module.emagHost.takeRequest(); });
// The host keys' switches changed.
EM_JS(void, emag_host_keys, (int fastForward, int muted), { Module.emagHost.hostKeys(!!fastForward, !!muted); });
// Offers a file of the page's file system as a download under its own name; 0 when it cannot.
EM_JS(int, emag_download_file, (const char* path), {
    try {
        const file = UTF8ToString(path);
        const data = FS.readFile(file);
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
        link.download = file.substring(file.lastIndexOf('/') + 1);
        link.click();
        setTimeout(function() { URL.revokeObjectURL(link.href); }, 10000);
        return 1;
    } catch (e) {
        return 0;
    }
});

namespace host {
namespace {

// Longest the program may run without giving the browser a turn, when it never has to wait.
constexpr auto kLongestWithoutYield = std::chrono::milliseconds(50);
// In fast time, the longest between two turns of the browser (its keys, its drawing).
constexpr auto kLongestFastRun = std::chrono::milliseconds(10);
// How often a hidden page looks whether it shows again.
constexpr unsigned kHiddenPollMs = 100;
constexpr int kPageFast = 1, kPageHidden = 2;

std::chrono::nanoseconds steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

constexpr std::uint8_t kExtendedPrefix = 0xE0;
constexpr std::uint8_t kBreakBit = 0x80;
// Where a key is in WebFrontend's tables of held keys.
constexpr std::size_t slot(std::uint8_t make, bool extended) { return make | (extended ? 0x80u : 0u); }

}  // namespace

// Follows one byte at a time. Right Ctrl, E0h 1Dh, takes two calls: the first only sets
// extendedNext_, the second uses slot 9Dh, apart from left Ctrl's 1Dh.
bool WebFrontend::takeScanCode(emu::Machine& machine, std::uint8_t code) {
    if (code == kExtendedPrefix) {
        extendedNext_ = true;
        return false;
    }
    const bool extended = std::exchange(extendedNext_, false);
    const emu::KeyCode key{static_cast<std::uint8_t>(code & ~kBreakBit), extended};
    const std::size_t at = slot(key.make, extended);
    // The held-back prefix goes out just before its key, so the program gets both bytes or, for a
    // host key, neither.
    auto toProgram = [&] {
        if (extended) machine.keyboard().pushScanCode(machine.now(), kExtendedPrefix);
        machine.keyboard().pushScanCode(machine.now(), code);
        return true;
    };
    // A release goes where its press went, whatever the modifiers are by now: if the host took
    // Shift+F11, letting Shift go first still keeps F11's break from the program.
    if (code & kBreakBit) {
        down_[at] = false;
        return std::exchange(hostHeld_[at], false) ? false : toProgram();
    }
    down_[at] = true;
    if (hostHeld_[at]) return false;  // a host key held down: its repeats are the host's too
    emu::KeyStroke stroke{key};
    stroke.shift = down_[slot(0x2A, false)] || down_[slot(0x36, false)];
    stroke.ctrl = down_[slot(0x1D, false)] || down_[slot(0x1D, true)];
    stroke.alt = down_[slot(0x38, false)] || down_[slot(0x38, true)];
    // A Ctrl-C is counted and then goes on to the program (the second within the interval
    // stops the run from in here).
    if (HostKeys::watches(stroke) && hostStroke(machine, stroke)) {
        hostHeld_[at] = true;
        return false;
    }
    return toProgram();
}

bool WebFrontend::hostStroke(emu::Machine& machine, const emu::KeyStroke& stroke) {
    HostKeys* keys = hostKeys();
    if (!keys || !keys->take(machine, stroke)) return false;
    emag_host_keys(keys->fastForward(), keys->muted());
    offerCaptures();
    return true;
}

void WebFrontend::takeRequest(emu::Machine& machine, int request) {
    switch (request) {
        case kStop:
            throw RunStop(exit_status::kStopped, "stopped: the page's stop button was pressed");
        case kFastForward:
            hostStroke(machine, emu::KeyStroke{kHostKeyF11});
            break;
        case kMute: {
            emu::KeyStroke stroke{kHostKeyF11};
            stroke.shift = true;
            hostStroke(machine, stroke);
            break;
        }
        case kCapture:
            hostStroke(machine, emu::KeyStroke{kHostKeyF12});
            break;
        default:
            break;
    }
}

// Runs after each stroke the host takes, so it has to find what is new: insert reports true only
// for a path not yet in offered_. A file rewritten under the same name is not offered again.
void WebFrontend::offerCaptures() {
    if (captureDir_.empty()) return;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(captureDir_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || !offered_.insert(it->path()).second) continue;
        emag_download_file(it->path().string().c_str());
    }
}

std::chrono::nanoseconds WebFrontend::clock() const { return fast_ ? fastNow_ : steadyNow() + offset_; }

void WebFrontend::keyWaiting(bool waiting) {
    if (waiting) emag_key_wait();  // the page counts a wait once
    keyWaiting_ = waiting;
}

void WebFrontend::followPage() {
    int page = emag_page_time();
    if (page & kPageHidden) {
        // The clock stands still while nobody looks: machine time and the sound pause.
        const std::chrono::nanoseconds before = steadyNow();
        while (emag_page_time() & kPageHidden) emscripten_sleep(kHiddenPollMs);
        offset_ -= steadyNow() - before;
        lastYield_ = std::chrono::steady_clock::now();
        page = emag_page_time();
    }
    const bool fast = (page & kPageFast) != 0;
    if (fast == fast_) return;
    if (fast) fastNow_ = steadyNow() + offset_;
    else offset_ = fastNow_ - steadyNow();
    fast_ = fast;
}

void WebFrontend::sleep(std::chrono::nanoseconds timeout) {
    const auto now = std::chrono::steady_clock::now();
    if (fast_ && !keyWaiting_) {
        fastNow_ += timeout;
        if (now - lastYield_ < kLongestFastRun) return;
        emscripten_sleep(0);
    } else {
        // Whole milliseconds, rounded up: a shorter sleep would only have the pacer spin.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
        if (ms <= 0 && now - lastYield_ < kLongestWithoutYield) return;
        const std::chrono::nanoseconds before = steadyNow();
        emscripten_sleep(static_cast<unsigned>(std::max<long long>(ms, 0)));
        if (fast_) fastNow_ += steadyNow() - before;
    }
    lastYield_ = std::chrono::steady_clock::now();
}

bool WebFrontend::pumpInput(emu::Machine& machine, std::chrono::nanoseconds timeout) {
    auto takeKeys = [&] {
        bool delivered = false;
        for (int code; (code = emag_take_scan_code()) >= 0;)
            delivered = takeScanCode(machine, static_cast<std::uint8_t>(code)) || delivered;
        for (int request; (request = emag_take_request()) >= 0;) takeRequest(machine, request);
        return delivered;
    };
    if (takeKeys()) return true;
    followPage();
    sleep(timeout);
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
    // The last byte packs three flags: blinking enabled is 4, line graphics 2, cursor shown 1, so
    // blinking with a visible cursor gives 5.
    s.insert(s.end(), {static_cast<std::uint8_t>(vga.cursorStart()), static_cast<std::uint8_t>(vga.cursorEnd()),
                       static_cast<std::uint8_t>(vga.cursorColumn()), static_cast<std::uint8_t>(vga.cursorRow()),
                       vga.sequencerRegister(1),
                       static_cast<std::uint8_t>(vga.blinkEnabled() << 2 | vga.lineGraphics() << 1 | cursorShown)});
    // The phases count only where they show: a blinking cell, a cursor that is on.
    bool blinking = false;
    if (vga.blinkEnabled())
        for (int cell = 0; cell < emu::kTextColumns * emu::kTextRows && !blinking; ++cell)
            blinking = (vga.textMemory()[cell * 2 + 1] & 0x80) != 0;
    // With nothing blinking and no cursor this byte is 0 in both phases, so the passing of time
    // alone causes no redraw.
    s.push_back(static_cast<std::uint8_t>((blinking && emu::Vga::blinkOn(now)) << 1 |
                                          (cursorShown && emu::Vga::cursorOn(now))));
    return s;
}

// The page is handed the pixels before they move into shownPicture_, which present later compares
// against.
void WebFrontend::draw(std::vector<std::uint8_t> rgb, const emu::Machine& machine) {
    emag_present(rgb.data(), emu::kPixelWidth, emu::kPixelHeight, static_cast<double>(machine.now()) / 1e6);
    shownPicture_ = std::move(rgb);
}

void WebFrontend::present(emu::Machine& machine) {
    std::vector<std::uint8_t> state = pictureState(machine, machine.now());
    if (state != shownState_) {
        draw(machine.vga().render(machine.now()), machine);
        shownState_ = std::move(state);
        framesSinceRender_ = 0;
    } else if (++framesSinceRender_ >= kFramesBetweenRenders) {
        // The check render: after 34 unchanged frames in a row the 35th is rendered and compared
        // byte by byte, and drawn only if it differs.
        framesSinceRender_ = 0;
        std::vector<std::uint8_t> rgb = machine.vga().render(machine.now());
        if (rgb != shownPicture_) draw(std::move(rgb), machine);
        else emag_present(nullptr, emu::kPixelWidth, emu::kPixelHeight, static_cast<double>(machine.now()) / 1e6);
    } else {
        emag_present(nullptr, emu::kPixelWidth, emu::kPixelHeight, static_cast<double>(machine.now()) / 1e6);
    }
}

void WebFrontend::showLast(const emu::Machine& machine) { draw(machine.vga().render(machine.now()), machine); }

void WebSoundSink::push(std::span<const std::int16_t> samples) {
    if (!samples.empty())
        emag_play_sound(samples.data(), static_cast<int>(samples.size()), emu::FmChip::kSampleRate);
}

double WebSoundSink::queuedSeconds() const { return emag_sound_queued(); }

}  // namespace host
