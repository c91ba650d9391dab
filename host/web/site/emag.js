// The page's side of the browser host: fetches the issue's files into the program's DOS
// folder, starts the program (reader.js or advert.js), draws its frames on the canvas, turns
// key events into PC scan codes and plays the FM chip's sound through Web Audio. The host's
// own keys (Ctrl-C twice, F11, Shift-F11, F12) are picked out of the scan codes by the
// program's side (host/web/web_frontend.cpp); the buttons beside the canvas ask for the same.
//
// Page parameters: ?issue=DIR reads the issue from another folder of the same site;
// ?program=advert runs the board advertisement instead of the reader.
'use strict';
(function () {
  const ISSUE_FILES = ['suck.me', 'hell.no', 'fuck.dat', 'reader.dat'];
  const MAX_FILE_BYTES = 8 << 20;  // far beyond any issue the reader can show
  const params = new URLSearchParams(location.search);
  const program = params.get('program') === 'advert' ? 'advert' : 'reader';

  const canvas = document.getElementById('screen');
  const frame = document.getElementById('frame');
  const statusLine = document.getElementById('status');
  const outputBlock = document.getElementById('output');
  const again = document.getElementById('again');
  const context2d = canvas.getContext('2d', { alpha: false });
  const image = context2d.createImageData(canvas.width, canvas.height);

  // What the page knows of the run, for the person (status line) and for tests and
  // benchmarks, which read it as window.emag.
  const state = {
    program,
    framesDrawn: 0,
    presents: 0,
    firstFrameAt: null,     // performance.now() of the first frame drawn
    waiting: false,         // the program waits for a key with nothing queued
    keyWaits: 0,            // how many times it started to wait
    presentsAtWait: 0,      // presents when it last started to wait
    ended: false,
    exitStatus: null,
    output: '',
    machineMs: 0,           // machine time of the last frame presented
    fastForward: false,     // the host keys' switches, as the host last said
    muted: false,
    soundRate: 0,           // the chip's sample rate, which the audio context plays at
    // The sound queue's figures (seconds queued in the worklet, samples played and dropped,
    // underruns, peak level) and the output's own latency in seconds.
    sound: { started: false, underruns: 0, dropped: 0, played: 0, peak: 0, queued: 0, outputLatency: 0 },
    fullscreen: toggleFullscreen,
  };
  window.emag = state;

  function say(text) { statusLine.textContent = text; }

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

  // Resolves to the file's bytes, or null when it is missing or unreadable: the program then
  // finds no such file and stops as it would on DOS.
  async function fetchIssueFile(folder, name) {
    try {
      const response = await fetch(new URL(name, folder));
      if (!response.ok) return null;
      const bytes = new Uint8Array(await response.arrayBuffer());
      return bytes.length <= MAX_FILE_BYTES ? bytes : null;
    } catch (e) {
      return null;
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
    if (state.firstFrameAt === null) state.firstFrameAt = performance.now();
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

  function send(code, up) {
    if (GREY[code]) scanCodes.push(0xE0);
    scanCodes.push(MAKE[code] | (up ? 0x80 : 0));
    state.waiting = false;
  }

  canvas.addEventListener('keydown', (event) => {
    startSound();
    if (event.code === 'Enter' && event.altKey) {  // Alt-Enter: full screen, as on the desktop
      event.preventDefault();
      if (!event.repeat) toggleFullscreen();
      return;
    }
    if (!(event.code in MAKE)) return;
    // F1, Alt, Backspace, the arrows and the rest mean what they mean to the program; F11 and
    // F12 are the host's (a browser may still keep them: the buttons do the same).
    event.preventDefault();
    if (state.ended) return;
    held.add(event.code);
    send(event.code, false);  // a held key's repeats are makes again, as the keyboard's own
  });
  canvas.addEventListener('keyup', (event) => {
    if (!(event.code in MAKE)) return;
    event.preventDefault();
    if (!held.delete(event.code) || state.ended) return;
    send(event.code, true);
  });
  // Keys held when the canvas loses focus are let go, or the program would see them stuck.
  canvas.addEventListener('blur', () => {
    for (const code of held) if (!state.ended) send(code, true);
    held.clear();
  });
  canvas.addEventListener('pointerdown', () => { canvas.focus(); startSound(); });
  window.addEventListener('pointerdown', startSound);
  window.addEventListener('keydown', startSound);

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

  function startSound() {
    if (audio || state.ended) return;
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass || !state.soundRate) return;
    let context;
    try {
      // The context plays the chip's rate and resamples to the output's itself.
      context = new AudioContextClass({ sampleRate: Math.round(state.soundRate), latencyHint: 'interactive' });
    } catch (e) {
      return;
    }
    audio = { context, push: null };
    context.resume().catch(() => {});
    const started = () => {
      state.sound.started = true;
      state.sound.outputLatency = (context.baseLatency || 0) + (context.outputLatency || 0);
      if (statusLine.dataset.sound) say('');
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
    if (!audio || !audio.push) return;  // no sound yet: the samples go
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

  // --- the end --------------------------------------------------------------------------
  function ended(status, output) {
    state.ended = true;
    state.exitStatus = status;
    state.output = output;
    state.waiting = false;
    // The program's output, then the host's own message if it had one.
    outputBlock.textContent = [output.replace(/\n$/, ''), ...hostMessages].filter(Boolean).join('\n');
    outputBlock.hidden = !outputBlock.textContent;
    again.hidden = false;
    for (const button of document.querySelectorAll('[data-request]')) button.disabled = true;
    say('');
    if (audio) audio.context.close().catch(() => {});
  }

  // --- start ----------------------------------------------------------------------------
  async function start() {
    canvas.focus();
    const files = {};
    if (program === 'reader') {
      const folder = issueFolder();
      if (!folder) {
        say('The issue folder must be a folder of this site.');
        return;
      }
      document.getElementById('as-text').href = new URL('issue.html', folder).href;
      const bytes = await Promise.all(ISSUE_FILES.map((name) => fetchIssueFile(folder, name)));
      ISSUE_FILES.forEach((name, i) => { if (bytes[i]) files[name] = bytes[i]; });
    }
    statusLine.dataset.sound = '1';
    say('press a key or click for sound');

    window.Module = {
      canvas,
      emagHost: {
        takeScanCode: () => (scanCodes.length ? scanCodes.shift() : -1),
        takeRequest: () => (requests.length ? requests.shift() : -1),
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
    const script = document.createElement('script');
    script.src = program + '.js';
    script.onerror = () => say('The program could not be loaded.');
    document.body.appendChild(script);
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
  document.getElementById('aspect').addEventListener('change', (e) => {
    frame.classList.toggle('square', e.target.checked);
    canvas.focus();
  });
  again.href = location.href;
  start();
})();
