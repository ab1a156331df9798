// Instantiates the sound library's WebAssembly module, synchronously, with
// the few imports it asks for. Used by the page, by its audio worklet and by
// the tests under node; it has no other dependency.

// Layout of the status buffer the page lends the worklet.
export const STATUS_POSITION = 0; // frames from the module's first event
export const STATUS_STATE = 1; // 0 stopped, 1 finished, 2 playing
export const STATUS_PAUSED = 2;
export const STATUS_FIRST_SOUND = 3; // context time of the first audible block, or -1
export const STATUS_MOVE = 4; // number of the last seek or load the worklet has made
export const STATUS_LEVELS = 5; // 16 channels and the mix, left and right
export const STATUS_LENGTH = STATUS_LEVELS + 34;

// The rate the page's audio context runs at, and the largest module a page
// takes (as in src/web/web_limits.h).
export const SAMPLE_RATE = 44100;
export const MAX_MODULE_BYTES = 16 * 1024 * 1024;

export function instantiateOrvo(module) {
  let instance = null;
  const imports = {
    env: {
      // Views are made again where the memory has grown (see floats()).
      emscripten_notify_memory_growth() {},
    },
    wasi_snapshot_preview1: {
      // Only the seed of the LFOs' random wave reads the clock.
      clock_time_get(clockId, precision, timeOut) {
        const now = BigInt(Math.round(Date.now())) * 1000000n;
        new DataView(instance.exports.memory.buffer).setBigUint64(timeOut, now, true);
        return 0;
      },
      proc_exit(code) {
        throw new Error(`the sound library stopped (${code})`);
      },
    },
  };
  instance = new WebAssembly.Instance(module, imports);
  instance.exports._initialize();
  const e = instance.exports;
  return {
    exports: e,
    memory: e.memory,
    floats(pointer, count) {
      return new Float32Array(e.memory.buffer, pointer, count);
    },
    ints(pointer, count) {
      return new Int32Array(e.memory.buffer, pointer, count);
    },
    bytes(pointer, count) {
      return new Uint8Array(e.memory.buffer, pointer, count);
    },
    text(pointer) {
      const all = new Uint8Array(e.memory.buffer);
      let end = pointer;
      while (all[end] !== 0) ++end;
      return new TextDecoder().decode(all.subarray(pointer, end));
    },
    // Copies module bytes in; false when they are over the size limit.
    load(bytes) {
      const at = e.orvo_reserve(bytes.length);
      if (at === 0 && bytes.length !== 0) return false;
      new Uint8Array(e.memory.buffer, at, bytes.length).set(bytes);
      return true;
    },
  };
}
