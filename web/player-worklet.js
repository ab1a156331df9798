// The audio worklet that plays: its own instance of the sound library renders
// each block of 128 frames straight into the output. Commands arrive as
// messages between blocks; the page asks for the position and the levels by
// sending a buffer that comes back filled, so the page's pace never holds up
// playback, and the block loop allocates nothing.
import {
  instantiateOrvo,
  STATUS_FIRST_SOUND,
  STATUS_LEVELS,
  STATUS_MOVE,
  STATUS_PAUSED,
  STATUS_POSITION,
  STATUS_STATE,
} from "./orvo-wasm.js";

class OrvoPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const setup = options.processorOptions;
    this.orvo = instantiateOrvo(setup.wasm);
    this.paused = true;
    this.loaded = false;
    this.firstSound = -1;
    this.state = 0;
    this.move = 0;
    this.frames = 0;
    this.makeViews(128);
    this.port.onmessage = (event) => this.command(event.data);
    if (setup.start) this.command({ type: "load", ...setup.start });
  }

  // Views on the library's output buffers; made again only when the memory
  // has grown (while a module loads) or the block size changes.
  makeViews(frames) {
    const o = this.orvo;
    this.frames = frames;
    this.memoryBuffer = o.memory.buffer;
    this.left = o.floats(o.exports.orvo_left(), frames);
    this.right = o.floats(o.exports.orvo_right(), frames);
    this.levels = o.floats(o.exports.orvo_levels(), 34);
  }

  command(message) {
    const e = this.orvo.exports;
    switch (message.type) {
      case "load": {
        this.move = message.move || 0;
        // bytes null: the compiled-in tune.
        const fits = message.bytes ? this.orvo.load(message.bytes) : e.orvo_use_builtin() > 0;
        this.loaded = fits && e.orvo_open() === 1;
        if (this.loaded) {
          e.orvo_silence(message.silence || 0);
          e.orvo_play(message.from || 0);
        }
        this.paused = !message.playing;
        this.firstSound = -1;
        this.makeViews(this.frames);
        this.port.postMessage({ type: "loaded", ok: this.loaded, id: message.id });
        break;
      }
      case "play":
        this.paused = false;
        break;
      case "pause":
        this.paused = true;
        break;
      case "seek":
        this.move = message.move;
        if (this.loaded) e.orvo_play(message.ms);
        break;
      case "silence":
        e.orvo_silence(message.channels);
        break;
      case "status": {
        const s = message.buffer;
        if (this.loaded) e.orvo_levels();
        s[STATUS_POSITION] = this.loaded ? e.orvo_position() : 0;
        s[STATUS_STATE] = this.loaded ? this.state : 0;
        s[STATUS_PAUSED] = this.paused ? 1 : 0;
        s[STATUS_FIRST_SOUND] = this.firstSound;
        s[STATUS_MOVE] = this.move;
        s.set(this.levels, STATUS_LEVELS);
        this.port.postMessage({ type: "status", buffer: s }, [s.buffer]);
        break;
      }
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const n = out[0].length;
    if (this.paused || !this.loaded) {
      for (let c = 0; c < out.length; ++c) out[c].fill(0);
      return true;
    }
    if (this.orvo.memory.buffer !== this.memoryBuffer || n !== this.frames) this.makeViews(n);
    this.state = this.orvo.exports.orvo_render(n);
    out[0].set(this.left);
    if (out.length > 1) out[1].set(this.right);
    if (this.firstSound < 0) {
      for (let i = 0; i < n; ++i) {
        if (this.left[i] !== 0 || this.right[i] !== 0) {
          this.firstSound = currentTime + i / sampleRate;
          break;
        }
      }
    }
    return true;
  }
}

registerProcessor("orvo-player", OrvoPlayer);
