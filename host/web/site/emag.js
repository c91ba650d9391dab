// The page's side of the browser host: fetches the program and the issue's files (with a
// progress bar), starts the program (reader or advert) with the issue in its DOS folder,
// draws its frames on the canvas, turns key events, the touch key bar, taps and swipes into
// PC scan codes, and plays the FM chip's sound through Web Audio for a program that makes
// sound. The host's own keys (Ctrl-C twice, F11, Shift-F11, F12) are picked out of the scan
// codes by the program's side (host/web/web_frontend.cpp); the buttons ask for the same.
//
// Page parameters: ?issue=DIR reads the issue from another folder of the same site;
// ?program=advert runs the board advertisement instead of the reader; ?time=fast runs machine
// time as fast as the page can, but in the waits for a key (for tests). The fragment
// #article=N (or #section=K) opens the reader at that article (section), reached with the
// reader's own keys while machine time runs fast.
'use strict';
(function () {
  const MAX_FILE_BYTES = 8 << 20;  // far beyond any issue the reader can show
  const params = new URLSearchParams(location.search);
  const program = params.get('program') === 'advert' ? 'advert' : 'reader';
  // What differs between the two programs on the page.
  const SETUP = {
    reader: { sound: false, issue: true, name: 'the magazine reader',
              about: 'A 1990s DOS disk magazine, running in your browser on an emulated PC.' },
    advert: { sound: true, issue: false, name: 'the board advertisement',
              about: 'A 1990s bulletin board advertisement, running in your browser on an emulated PC: a picture, a marquee and a tracker tune.' },
  }[program];
  // The build's file names (content-hashed) and sizes, written into the page by the build.
  const SITE = window.emagSite || { files: {} };
  const siteFile = (name) => SITE.files[name] || { name, size: 0 };
  // The issue's files by role (frames, index, lines, part) under the names the program opens,
  // which the build took from the reader's own list of them.
  const ISSUE_FILES = SITE.issueFiles || {};
  const ISSUE_NAMES = Object.values(ISSUE_FILES);

  const canvas = document.getElementById('screen');
  const frame = document.getElementById('frame');
  const statusLine = document.getElementById('status');
  const outputBlock = document.getElementById('output');
  const again = document.getElementById('again');
  const progress = document.getElementById('progress');
  const context2d = canvas.getContext('2d', { alpha: false });
  const image = context2d.createImageData(canvas.width, canvas.height);

  // What the page knows of the run, for the person (status line) and for tests and
  // benchmarks, which read it as window.emag.
  const state = {
    program,
    framesDrawn: 0,
    presents: 0,
    firstFrameAt: null,     // performance.now() of the first frame drawn
    listening: false,       // keys go to the program (from its first frame on)
    waiting: false,         // the program waits for a key with nothing queued
    keyWaits: 0,            // how many times it started to wait
    presentsAtWait: 0,      // presents when it last started to wait
    ended: false,
    exitStatus: null,
    output: '',
    machineMs: 0,           // machine time of the last frame presented
    fastTime: params.get('time') === 'fast',  // machine time as fast as the page can
    deepLink: null,         // the keys still to go to the article a link named
    arrived: false,         // the deep link's article (section) is on the screen
    fastForward: false,     // the host keys' switches, as the host last said
    muted: false,
    soundRate: 0,           // the chip's sample rate, which the audio context plays at
    // The sound queue's figures (seconds queued in the worklet, samples played and dropped,
    // underruns, peak level) and the output's own latency in seconds.
    sound: { started: false, underruns: 0, dropped: 0, played: 0, peak: 0, queued: 0, outputLatency: 0 },
    offlineReady: false,    // the program and the issue are kept for reading offline
    newerBuild: false,      // the site has a newer build than the one kept
    fullscreen: toggleFullscreen,
  };
  window.emag = state;

  function say(text) { statusLine.textContent = text; }
  function listeningText() {
    return program === 'reader' ? 'Listening: keys go to the magazine; Tab leaves it.'
                                : 'Listening: any key ends the advertisement; Tab leaves it.';
  }

  // --- the folder the issue comes from --------------------------------------------------
  // Only a folder of this same site: the parameter is outside input.
  function issueFolder() {
    const dir = params.get('issue');
    if (!dir) return new URL('./', location.href);
    let url;
    try {
      url = new URL(dir.endsWith('/') ? dir : dir + '/', location.href);
    } catch (e) {
      return null;
    }
    if (url.origin !== location.origin || url.search || url.hash) return null;
    return url;
  }

  // --- loading, with the bytes counted for the progress bar ------------------------------
  const loading = { done: 0, total: 0 };
  function showProgress() {
    progress.max = Math.max(loading.total, loading.done, 1);
    progress.value = loading.done;
    const kb = (n) => Math.round(n / 1024);
    say(`loading ${SETUP.name}: ${kb(loading.done)} of ${kb(Math.max(loading.total, loading.done))} KB`);
  }

  // Resolves to the bytes at `url`, or null when missing, unreadable or over `limit`.
  // `expected`: the size the build wrote down (0: the answer's own length, if it says).
  async function fetchBytes(url, expected, limit = MAX_FILE_BYTES) {
    let response;
    try {
      response = await fetch(url);
      if (!response.ok) return null;
    } catch (e) {
      return null;
    }
    const length = Number(response.headers.get('Content-Length')) || 0;
    const size = expected || (response.headers.get('Content-Encoding') ? 0 : length);
    loading.total += size;
    const parts = [];
    let got = 0;
    try {
      const reader = response.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        got += value.length;
        if (got > limit) {
          reader.cancel().catch(() => {});
          return null;
        }
        parts.push(value);
        loading.done += value.length;
        showProgress();
      }
    } catch (e) {
      return null;
    }
    if (!size) loading.total += got;
    const bytes = new Uint8Array(got);
    let at = 0;
    for (const p of parts) {
      bytes.set(p, at);
      at += p.length;
    }
    return bytes;
  }

  // The issue's own description (issue.json beside its files: name, number, ...), or null.
  async function fetchIssueData(folder) {
    try {
      const response = await fetch(new URL('issue.json', folder));
      if (!response.ok) return null;
      const data = await response.json();
      return data && typeof data === 'object' ? data : null;
    } catch (e) {
      return null;
    }
  }

  // Whether `url` is there (for the links to the text edition and the download).
  async function exists(url) {
    try {
      return (await fetch(url, { method: 'HEAD' })).ok;
    } catch (e) {
      return false;
    }
  }

  // The page says what it shows: the magazine and issue from the issue's data where it has
  // them, and links to the text edition and the download where the folder has them.
  async function describe(folder, data) {
    const heading = document.getElementById('heading');
    const safe = (v, max) => (typeof v === 'string' || typeof v === 'number') && String(v).length <= max ? String(v) : '';
    const name = data ? safe(data.name, 40) : '';
    const number = data ? safe(data.number, 10) : '';
    if (name) {
      const title = number ? `${name}, issue ${number}` : name;
      heading.textContent = title;
      document.title = `${title}: read it in the browser`;
    }
    const textLink = document.getElementById('as-text');
    const download = document.getElementById('download');
    if (!SETUP.issue || !folder) return;
    // issue.json names the text edition; without it the page looks whether there is one.
    const text = data ? safe(data.text, 200) : '';
    const textUrl = new URL(text || 'issue.html', folder);
    if (textUrl.origin === location.origin && (text || await exists(textUrl))) {
      textLink.href = textUrl.href;
      textLink.hidden = false;
    }
    const archive = data && safe(data.archive, 200);
    const archiveUrl = archive && new URL(archive, folder);
    if (archiveUrl && archiveUrl.origin === location.origin) {
      download.href = archiveUrl.href;
      download.hidden = false;
    }
  }

  // --- picture --------------------------------------------------------------------------
  function drawFrame(rgb, width, height) {
    if (width !== canvas.width || height !== canvas.height) return;
    const out = image.data;
    for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
      out[j] = rgb[i];
      out[j + 1] = rgb[i + 1];
      out[j + 2] = rgb[i + 2];
      out[j + 3] = 255;
    }
    context2d.putImageData(image, 0, 0);
    state.framesDrawn++;
    if (state.firstFrameAt === null) firstFrame();
  }

  // The picture's size: the card's 720x400 at 4:3, as large as the room left by the rest of
  // the page allows. By default the largest whole number of device pixels per card pixel
  // across that fits (every column of a glyph equally wide), but at phone widths, where the
  // picture fills the width; "fill" takes all the room everywhere.
  const PHONE_WIDTH = 600;
  // The page's layouts (index.html's style): the controls beside the picture on a phone held
  // sideways, the list of keys beside it on a wide screen; else one column.
  const BESIDE = matchMedia('(orientation: landscape) and (max-height: 500px) and (pointer: coarse)');
  const WIDE = matchMedia('(min-width: 1000px)');
  const GAP = 16;
  function fit() {
    const fill = document.getElementById('fill').checked;
    const side = document.getElementById('side');
    let width, height;
    if (document.fullscreenElement === frame) {
      [width, height] = [innerWidth, innerHeight];
    } else {
      const main = document.querySelector('main');
      width = main.clientWidth - (WIDE.matches ? document.getElementById('keys').offsetWidth + GAP : 0);
      if (BESIDE.matches) {
        width -= side.offsetWidth + GAP;
        height = innerHeight - GAP;
      } else {
        height = innerHeight - document.querySelector('header').offsetHeight - side.offsetHeight - 1.5 * GAP;
      }
    }
    width = Math.max(80, width);
    height = Math.max(60, height);
    let cssWidth = Math.min(width, height * 4 / 3);
    const dpr = window.devicePixelRatio || 1;
    const k = Math.floor(cssWidth * dpr / canvas.width);
    if (!fill && k >= 1 && innerWidth >= PHONE_WIDTH) cssWidth = k * canvas.width / dpr;
    canvas.style.width = `${cssWidth}px`;
    canvas.style.height = `${cssWidth * 3 / 4}px`;
    state.scale = { across: cssWidth * dpr / canvas.width, fill };
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (frame.requestFullscreen) frame.requestFullscreen().catch(() => {});
    canvas.focus();
  }

  // --- keys -----------------------------------------------------------------------------
  // KeyboardEvent.code names the key's place, as the PC's set-1 make codes do, so the
  // mapping does not depend on the visitor's layout. Grey keys send E0h first.
  const MAKE = {};
  const GREY = {};
  [['Escape', 0x01], ['Digit1', 0x02], ['Digit2', 0x03], ['Digit3', 0x04], ['Digit4', 0x05], ['Digit5', 0x06],
   ['Digit6', 0x07], ['Digit7', 0x08], ['Digit8', 0x09], ['Digit9', 0x0A], ['Digit0', 0x0B], ['Minus', 0x0C],
   ['Equal', 0x0D], ['Backspace', 0x0E], ['Tab', 0x0F], ['KeyQ', 0x10], ['KeyW', 0x11], ['KeyE', 0x12],
   ['KeyR', 0x13], ['KeyT', 0x14], ['KeyY', 0x15], ['KeyU', 0x16], ['KeyI', 0x17], ['KeyO', 0x18], ['KeyP', 0x19],
   ['BracketLeft', 0x1A], ['BracketRight', 0x1B], ['Enter', 0x1C], ['ControlLeft', 0x1D], ['KeyA', 0x1E],
   ['KeyS', 0x1F], ['KeyD', 0x20], ['KeyF', 0x21], ['KeyG', 0x22], ['KeyH', 0x23], ['KeyJ', 0x24], ['KeyK', 0x25],
   ['KeyL', 0x26], ['Semicolon', 0x27], ['Quote', 0x28], ['Backquote', 0x29], ['ShiftLeft', 0x2A],
   ['Backslash', 0x2B], ['KeyZ', 0x2C], ['KeyX', 0x2D], ['KeyC', 0x2E], ['KeyV', 0x2F], ['KeyB', 0x30],
   ['KeyN', 0x31], ['KeyM', 0x32], ['Comma', 0x33], ['Period', 0x34], ['Slash', 0x35], ['ShiftRight', 0x36],
   ['NumpadMultiply', 0x37], ['AltLeft', 0x38], ['Space', 0x39], ['CapsLock', 0x3A], ['F1', 0x3B], ['F2', 0x3C],
   ['F3', 0x3D], ['F4', 0x3E], ['F5', 0x3F], ['F6', 0x40], ['F7', 0x41], ['F8', 0x42], ['F9', 0x43], ['F10', 0x44],
   ['NumLock', 0x45], ['ScrollLock', 0x46], ['Numpad7', 0x47], ['Numpad8', 0x48], ['Numpad9', 0x49],
   ['NumpadSubtract', 0x4A], ['Numpad4', 0x4B], ['Numpad5', 0x4C], ['Numpad6', 0x4D], ['NumpadAdd', 0x4E],
   ['Numpad1', 0x4F], ['Numpad2', 0x50], ['Numpad3', 0x51], ['Numpad0', 0x52], ['NumpadDecimal', 0x53],
   ['IntlBackslash', 0x56], ['F11', 0x57], ['F12', 0x58]].forEach(([code, make]) => { MAKE[code] = make; });
  [['NumpadEnter', 0x1C], ['ControlRight', 0x1D], ['NumpadDivide', 0x35], ['AltRight', 0x38], ['Home', 0x47],
   ['ArrowUp', 0x48], ['PageUp', 0x49], ['ArrowLeft', 0x4B], ['ArrowRight', 0x4D], ['End', 0x4F],
   ['ArrowDown', 0x50], ['PageDown', 0x51], ['Insert', 0x52], ['Delete', 0x53]].forEach(([code, make]) => {
    MAKE[code] = make;
    GREY[code] = true;
  });
  const scanCodes = [];
  const requests = [];      // what the buttons asked for, in the host's numbers
  const REQUEST = { stop: 0, fastForward: 1, mute: 2, capture: 3 };
  const hostMessages = [];  // what the host wrote to stderr
  const held = new Set();
  const swallowed = new Set();  // keys whose press started the sound: their release goes too

  function send(code, up) {
    if (GREY[code]) scanCodes.push(0xE0);
    scanCodes.push(MAKE[code] | (up ? 0x80 : 0));
    state.waiting = false;
  }
  function tap(codes) {
    if (!state.listening || state.ended) return;
    for (const code of codes) send(code, false);
    for (const code of codes.slice().reverse()) send(code, true);
  }

  // Tab and Shift-Tab are the page's: they move the focus on, out of the picture (neither
  // program reads Tab).
  canvas.addEventListener('keydown', (event) => {
    if (event.code === 'Tab') return;
    if (event.code === 'Enter' && event.altKey) {  // Alt-Enter: full screen, as on the desktop
      event.preventDefault();
      if (!event.repeat) toggleFullscreen();
      return;
    }
    if (!(event.code in MAKE)) return;
    // F1, Alt, Backspace, the arrows and the rest mean what they mean to the program; F11 and
    // F12 are the host's (a browser may still keep them: the buttons do the same).
    event.preventDefault();
    // The key that starts the sound does only that.
    if (startSound()) {
      swallowed.add(event.code);
      return;
    }
    // Keys before the program listens (while it loads, or follows a link) are dropped.
    if (state.ended || !state.listening || swallowed.has(event.code)) return;
    held.add(event.code);
    send(event.code, false);  // a held key's repeats are makes again, as the keyboard's own
  });
  canvas.addEventListener('keyup', (event) => {
    if (!(event.code in MAKE)) return;
    event.preventDefault();
    if (swallowed.delete(event.code)) return;
    if (!held.delete(event.code) || state.ended) return;
    send(event.code, true);
  });
  // Keys held when the canvas loses focus are let go, or the program would see them stuck.
  canvas.addEventListener('blur', () => {
    for (const code of held) if (!state.ended) send(code, true);
    held.clear();
  });

  // --- touch and the pointer -------------------------------------------------------------
  // On the picture: a click focuses it (and starts the sound); a tap of a finger is Enter,
  // and a vertical swipe pages (up: PgDn, down: PgUp). The first tap that starts the sound
  // does only that.
  const SWIPE_PX = 40, TAP_PX = 12, TAP_MS = 500;
  let touchStart = null;
  canvas.addEventListener('pointerdown', (event) => {
    canvas.focus();
    if (event.pointerType !== 'mouse') showTouchKeys();
    const started = startSound();
    touchStart = event.pointerType === 'mouse' || started ? null : { x: event.clientX, y: event.clientY, t: performance.now() };
  });
  canvas.addEventListener('pointerup', (event) => {
    if (!touchStart) return;
    const dx = event.clientX - touchStart.x, dy = event.clientY - touchStart.y;
    const quick = performance.now() - touchStart.t < TAP_MS;
    touchStart = null;
    if (Math.abs(dy) >= SWIPE_PX && Math.abs(dy) > 2 * Math.abs(dx)) tap([dy < 0 ? 'PageDown' : 'PageUp']);
    else if (quick && Math.abs(dx) < TAP_PX && Math.abs(dy) < TAP_PX) tap(['Enter']);
  });
  canvas.addEventListener('pointercancel', () => { touchStart = null; });
  window.addEventListener('pointerdown', () => { startSound(); });

  // The key bar: each button is a key (data-keys: its codes, held in that order), pressed
  // while the finger is down. "more" shows the keys behind it.
  const touchKeys = document.getElementById('touch-keys');
  function showTouchKeys() {
    if (!touchKeys.hidden) return;
    touchKeys.hidden = false;
    fit();
  }
  for (const button of touchKeys.querySelectorAll('[data-keys]')) {
    const codes = button.dataset.keys.split(' ');
    let down = false;
    const release = () => {
      if (!down) return;
      down = false;
      if (!state.ended) for (const code of codes.slice().reverse()) send(code, true);
    };
    button.addEventListener('pointerdown', (event) => {
      event.preventDefault();  // the focus stays on the picture
      if (startSound() || !state.listening || state.ended) return;
      down = true;
      for (const code of codes) send(code, false);
    });
    button.addEventListener('pointerup', release);
    button.addEventListener('pointercancel', release);
    button.addEventListener('pointerleave', release);
    // A keyboard or a screen reader presses it with Enter or Space: the key, pressed once.
    button.addEventListener('click', (event) => {
      if (event.detail === 0) tap(codes);
    });
  }
  document.getElementById('more').addEventListener('click', () => {
    const more = document.getElementById('more-keys');
    more.hidden = !more.hidden;
    document.getElementById('more').setAttribute('aria-expanded', String(!more.hidden));
    fit();
  });
  if (matchMedia('(pointer: coarse)').matches) showTouchKeys();
  // --- sound ----------------------------------------------------------------------------
  // The queue between the program and the audio output. How much is queued is the program's
  // business (its sound path keeps it within a bound and puts a cushion in front after an
  // underrun); the queue only plays what it has, eases to silence when it runs dry, and has
  // room for far more than the program ever queues.
  function SoundQueue(rate) {
    const ring = new Float32Array(Math.ceil(rate / 4));
    let head = 0, count = 0, playing = false, last = 0;
    const stats = { underruns: 0, dropped: 0, played: 0, peak: 0, queued: 0, time: 0 };
    this.stats = stats;
    this.push = function (samples) {
      for (let i = 0; i < samples.length; i++) {
        if (count === ring.length) {  // full: the oldest goes
          head = (head + 1) % ring.length;
          count--;
          stats.dropped++;
        }
        ring[(head + count) % ring.length] = samples[i];
        count++;
      }
      stats.queued = count / rate;
    };
    this.fill = function (out) {
      let i = 0;
      for (; i < out.length && count > 0; i++) {
        const v = ring[head];
        head = (head + 1) % ring.length;
        count--;
        out[i] = v;
        last = v;
        const a = v < 0 ? -v : v;
        if (a > stats.peak) stats.peak = a;
      }
      stats.played += i;
      if (i > 0) playing = true;
      if (i < out.length && playing) {  // ran dry
        playing = false;
        stats.underruns++;
      }
      // Silence eases in from the last value instead of jumping to it (no click).
      for (; i < out.length; i++) {
        last *= 0.995;
        out[i] = last;
      }
      stats.queued = count / rate;
    };
  }

  // The page sends the samples in batches (a message costs more than its samples): when a
  // batch is BATCH seconds long, or sooner when the output is down to that much.
  const BATCH = 0.03;

  const WORKLET = SoundQueue.toString() + `
    class EmagSound extends AudioWorkletProcessor {
      constructor() {
        super();
        this.queue = new SoundQueue(sampleRate);
        this.sinceReport = 0;
        this.port.onmessage = (e) => this.queue.push(e.data);
      }
      process(inputs, outputs) {
        const out = outputs[0][0];
        this.queue.fill(out);
        this.sinceReport += out.length;
        if (this.sinceReport >= sampleRate / 4) {
          this.sinceReport = 0;
          this.queue.stats.time = currentTime;
          this.port.postMessage(this.queue.stats);
        }
        return true;
      }
    }
    registerProcessor('emag-sound', EmagSound);`;

  let audio = null;  // { context, push(samples) } once sound has started
  let batch = null, batched = 0;  // samples waiting to be sent
  let sent = 0;                   // samples sent to the output
  let report = { played: 0, time: 0 };  // the output's last word on what it played, and when

  // Starts the sound (a gesture the browser counts as one); true when this call started it.
  function startSound() {
    if (!SETUP.sound || audio || state.ended) return false;
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass || !state.soundRate) return false;
    let context;
    try {
      // The context plays the chip's rate and resamples to the output's itself.
      context = new AudioContextClass({ sampleRate: Math.round(state.soundRate), latencyHint: 'interactive' });
    } catch (e) {
      return false;
    }
    audio = { context, push: null };
    context.resume().catch(() => {});
    const started = () => {
      state.sound.started = true;
      state.sound.outputLatency = (context.baseLatency || 0) + (context.outputLatency || 0);
      if (statusLine.dataset.sound) say(listeningText());
    };
    if (context.audioWorklet && window.AudioWorkletNode) {
      const url = URL.createObjectURL(new Blob([WORKLET], { type: 'application/javascript' }));
      context.audioWorklet.addModule(url).then(() => {
        const node = new AudioWorkletNode(context, 'emag-sound', { outputChannelCount: [1] });
        node.port.onmessage = (e) => {
          Object.assign(state.sound, e.data);
          report = { played: e.data.played, time: e.data.time };
        };
        node.connect(context.destination);
        audio.push = (samples) => node.port.postMessage(samples, [samples.buffer]);
        started();
      }).catch(() => useScriptProcessor(context, started));
    } else {
      useScriptProcessor(context, started);
    }
    return true;
  }

  // Where there is no audio worklet (a page not served securely), the same queue on the
  // page's own thread.
  function useScriptProcessor(context, started) {
    const queue = new SoundQueue(context.sampleRate);
    const node = context.createScriptProcessor(1024, 0, 1);
    node.onaudioprocess = (e) => {
      queue.fill(e.outputBuffer.getChannelData(0));
      Object.assign(state.sound, queue.stats);
      report = { played: queue.stats.played, time: context.currentTime };
    };
    node.connect(context.destination);
    audio.push = (samples) => queue.push(samples);
    started();
  }

  // Seconds the output still has to play of what was sent: from its last report, and the
  // time it has played since.
  function outputQueued() {
    if (!audio || !audio.push) return 0;
    const played = report.played + Math.max(0, audio.context.currentTime - report.time) * audio.context.sampleRate;
    return Math.max(0, sent - played) / audio.context.sampleRate;
  }

  function soundQueued() { return outputQueued() + (audio && audio.push ? batched / audio.context.sampleRate : 0); }

  function playSound(samples) {
    if (!audio || !audio.push || state.fastTime) return;  // no sound yet, or time runs fast: the samples go
    const size = Math.ceil(state.soundRate * BATCH);
    for (let i = 0; i < samples.length; i++) {
      if (!batch) batch = new Float32Array(size);
      batch[batched++] = samples[i] / 32768;
      if (batched === size) flushSound();
    }
    if (batched && outputQueued() < BATCH) flushSound();
  }

  function flushSound() {
    const samples = batched === batch.length ? batch : batch.slice(0, batched);
    sent += samples.length;
    audio.push(samples);
    batch = null;
    batched = 0;
  }

  // --- deep links -----------------------------------------------------------------------
  // #article=N (counted from 1 in the index's order, as the issue tool numbers them) or
  // #section=K (1 to 7).
  const ENTRY_BYTES = 110, SECTION_SLOTS = 10, SECTIONS = 7;
  function linkTarget() {
    const hash = new URLSearchParams(location.hash.slice(1));
    const article = Number(hash.get('article')), section = Number(hash.get('section'));
    if (hash.has('article') && Number.isInteger(article) && article >= 1) return { article };
    if (hash.has('section') && Number.isInteger(section) && section >= 1 && section <= SECTIONS) return { section };
    return null;
  }

  // The reader's own keys from its start to the target, one list of codes for each of its
  // waits: the title's key, Esc out of the letter, Down to the section in the menu and Enter,
  // Down to the article in the section's list and Enter. The index (records of 110 bytes, the
  // section number first) says where article N is: in its section, after the section's
  // articles before it. Null when the index has no such article.
  function deepLinkKeys(target, index) {
    let section = target.section, slot = 0;
    if (target.article) {
      const at = target.article - 1;
      if (at >= Math.floor(index.length / ENTRY_BYTES)) return null;
      section = index[at * ENTRY_BYTES];
      if (section < 1 || section > SECTIONS) return null;
      slot = 1;
      for (let i = 0; i < at; i++) if (index[i * ENTRY_BYTES] === section) slot++;
      if (slot > SECTION_SLOTS) slot = 0;  // not in the list the reader shows: its section then
    }
    const keys = [['Space'], ['Escape']];
    for (let i = 1; i < section; i++) keys.push(['ArrowDown']);
    keys.push(['Enter']);
    if (slot) {
      for (let i = 1; i < slot; i++) keys.push(['ArrowDown']);
      keys.push(['Enter']);
    }
    return keys;
  }

  let fastAfterLink = false;
  // At each of the program's key waits while a link is followed: the next key, or the end of
  // the way (time runs at the wall's pace again, and the visitor's keys count).
  function followLink() {
    if (!state.deepLink) return;
    if (!state.deepLink.length) {
      state.deepLink = null;
      state.arrived = true;
      state.fastTime = fastAfterLink;
      listen();
      return;
    }
    const codes = state.deepLink.shift();
    for (const code of codes) send(code, false);
    for (const code of codes.slice().reverse()) send(code, true);
  }

  // --- listening, hidden, offline -------------------------------------------------------
  function firstFrame() {
    state.firstFrameAt = performance.now();
    progress.hidden = true;
    if (!state.deepLink) listen();
    else say('opening the article the link names');
  }

  function listen() {
    state.listening = true;
    say(SETUP.sound && !audio ? 'Click or tap the picture, or press any key, to start the sound (that key only starts it).'
                              : listeningText());
  }

  // A hidden page stands still (the program's side asks pageTime()); its sound pauses too.
  document.addEventListener('visibilitychange', () => {
    if (!audio) return;
    if (document.hidden) audio.context.suspend().catch(() => {});
    else audio.context.resume().catch(() => {});
  });

  // The service worker (sw.js beside the page) answers from its cache, so a visitor who
  // read the issue once reads it again offline; the page puts what it loaded there.
  const CACHE = 'emag-site';
  const HASHED = /\.[0-9a-f]{12}\.[A-Za-z0-9]+$/;
  async function keepForOffline(urls) {
    if (!SITE.serviceWorker || !('serviceWorker' in navigator) || !window.caches) return;
    try {
      // A page the worker answers for is in its cache already (the worker keeps what it
      // fetches); the first one is not, and puts its files there itself.
      const controlled = navigator.serviceWorker.controller;
      await navigator.serviceWorker.register(SITE.serviceWorker);
      const cache = await caches.open(CACHE);
      if (!controlled) await cache.addAll(urls);
      // Program files of older builds go.
      const current = new Set(Object.values(SITE.files).map((f) => new URL(f.name, location.href).href));
      for (const request of await cache.keys())
        if (HASHED.test(new URL(request.url).pathname) && !current.has(request.url)) await cache.delete(request);
      state.offlineReady = true;
    } catch (e) {
      // Without the worker the page works as ever, online.
    }
  }
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.addEventListener('message', (event) => {
      if (!event.data || event.data.type !== 'newer') return;
      state.newerBuild = true;
      const notice = document.getElementById('newer');
      notice.hidden = false;
      fit();
    });
  }

  // --- the end --------------------------------------------------------------------------
  function ended(status, output) {
    state.ended = true;
    state.exitStatus = status;
    state.output = output;
    state.waiting = false;
    // The program's output, then the host's own message if it had one.
    outputBlock.textContent = [output.replace(/\n$/, ''), ...hostMessages].filter(Boolean).join('\n');
    outputBlock.hidden = !outputBlock.textContent;
    // "start again" takes the place of the host's keys, which have nothing left to do.
    document.getElementById('host-keys').hidden = true;
    again.hidden = false;
    say('The program has ended.');
    progress.hidden = true;
    if (audio) audio.context.close().catch(() => {});
    fit();
  }

  // The emscripten module of the program: its compiled code, the page's side of the host
  // (host/web/web_frontend.cpp calls Module.emagHost), the issue's files in /issue.
  function programModule(binary, files) {
    return {
      canvas,
      wasmBinary: binary,
      emagHost: {
        takeScanCode: () => (scanCodes.length ? scanCodes.shift() : -1),
        takeRequest: () => (requests.length ? requests.shift() : -1),
        pageTime: () => (state.fastTime ? 1 : 0) | (document.hidden ? 2 : 0),
        hostKeys: (fastForward, muted) => {
          state.fastForward = fastForward;
          state.muted = muted;
          document.getElementById('fast').setAttribute('aria-pressed', String(fastForward));
          document.getElementById('mute').setAttribute('aria-pressed', String(muted));
        },
        present: (rgb, width, height, ms) => {
          state.presents++;
          state.machineMs = ms;
          if (rgb) drawFrame(rgb, width, height);
        },
        soundRate: (rate) => { state.soundRate = rate; },
        playSound,
        soundQueued,
        keyWait: () => {
          if (state.waiting || scanCodes.length) return;
          state.waiting = true;
          state.keyWaits++;
          state.presentsAtWait = state.presents;
          followLink();
        },
        ended,
      },
      preRun: [() => {
        const FS = window.Module.FS;
        FS.mkdir('/issue');
        for (const name in files) FS.writeFile('/issue/' + name, files[name]);
      }],
      print: (line) => console.log(line),
      printErr: (line) => {
        console.warn(line);
        hostMessages.push(line);
      },
      onAbort: (what) => {
        hostMessages.push('The program failed: ' + what);
        ended(70, '');
      },
    };
  }

  // --- start ----------------------------------------------------------------------------
  async function start() {
    document.getElementById('about').textContent = SETUP.about;
    document.getElementById('mute').hidden = !SETUP.sound;
    document.getElementById(program === 'reader' ? 'keys-advert' : 'keys-reader').hidden = true;
    document.getElementById('keys').open = WIDE.matches;
    fit();
    canvas.focus();
    const folder = SETUP.issue ? issueFolder() : null;
    if (SETUP.issue && !folder) {
      say('The issue folder must be a folder of this site.');
      return;
    }
    showProgress();
    const js = siteFile(program + '.js'), wasm = siteFile(program + '.wasm');
    const issueUrls = folder ? ISSUE_NAMES.map((name) => new URL(name, folder).href) : [];
    const dataFetch = folder ? fetchIssueData(folder) : Promise.resolve(null);
    const [code, binary, ...issue] = await Promise.all(
      [fetchBytes(js.name, js.size), fetchBytes(wasm.name, wasm.size), ...issueUrls.map((url) => fetchBytes(url, 0))]);
    if (!code || !binary) {
      say('The program could not be loaded.');
      return;
    }
    dataFetch.then((data) => describe(folder, data));
    const files = {};
    ISSUE_NAMES.forEach((name, i) => { if (issue[i]) files[name] = issue[i]; });
    const index = files[ISSUE_FILES.index];
    const target = SETUP.issue && index ? linkTarget() : null;
    state.deepLink = target && deepLinkKeys(target, index);
    if (state.deepLink) {
      fastAfterLink = state.fastTime;
      state.fastTime = true;
    }

    window.Module = programModule(binary, files);
    const script = document.createElement('script');
    script.textContent = new TextDecoder().decode(code);
    document.body.appendChild(script);
    const page = new URL(location.pathname, location.href).href;
    keepForOffline([page, siteFile('emag.js').name, js.name, wasm.name, ...issueUrls.filter((u, i) => issue[i])]);
  }

  document.getElementById('full').addEventListener('click', toggleFullscreen);
  // Stop, fast-forward, mute and capture: the host keys, for where the browser keeps a key.
  for (const button of document.querySelectorAll('[data-request]')) {
    button.addEventListener('click', () => {
      if (state.ended) return;
      requests.push(REQUEST[button.dataset.request]);
      canvas.focus();
    });
  }
  document.getElementById('fill').addEventListener('change', () => {
    fit();
    canvas.focus();
  });
  window.addEventListener('resize', fit);
  // The controls' room changes with what they say (the status line, the output).
  if (window.ResizeObserver) {
    const observer = new ResizeObserver(() => fit());
    observer.observe(document.getElementById('side'));
    observer.observe(document.querySelector('header'));
  }
  document.addEventListener('fullscreenchange', fit);
  again.href = location.href;
  start();
})();
