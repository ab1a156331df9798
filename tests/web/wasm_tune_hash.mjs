// Renders the first 30 seconds of the compiled-in tune with the WebAssembly
// build, as tests/windows/tune_hash.cpp does natively (44,100 Hz, from the
// start, 1000 frames per call), and prints the same line: the FNV-1a 64-bit
// hash of the interleaved float samples' bits.
// Usage: node wasm_tune_hash.mjs orvo.wasm
import { readFileSync } from "node:fs";
import { instantiateOrvo } from "../../web/orvo-wasm.js";

const framesPerCall = 1000;
const calls = (30 * 44100) / framesPerCall;

const orvo = instantiateOrvo(new WebAssembly.Module(readFileSync(process.argv[2])));
orvo.exports.orvo_use_builtin();
if (!orvo.exports.orvo_open()) {
  console.log("the compiled-in tune does not open");
  process.exit(1);
}
orvo.exports.orvo_play(0);

// FNV-1a 64 on two 32-bit halves: the prime is 2^40 + 0x1b3.
let hi = 0xcbf29ce4, lo = 0x84222325;
function hashByte(b) {
  lo = (lo ^ b) >>> 0;
  const low = lo * 0x1b3;
  const carry = Math.floor(low / 0x100000000);
  hi = (Math.imul(hi, 0x1b3) + carry + (lo << 8)) >>> 0;
  lo = low >>> 0;
}

const pair = new Float32Array(2);
const pairBytes = new Uint8Array(pair.buffer);
for (let call = 0; call < calls; ++call) {
  orvo.exports.orvo_render(framesPerCall);
  const left = orvo.floats(orvo.exports.orvo_left(), framesPerCall);
  const right = orvo.floats(orvo.exports.orvo_right(), framesPerCall);
  for (let i = 0; i < framesPerCall; ++i) {
    pair[0] = left[i];
    pair[1] = right[i];
    for (let b = 0; b < 8; ++b) hashByte(pairBytes[b]);
  }
}
const hex = (v) => v.toString(16).padStart(8, "0");
console.log(`frames ${calls * framesPerCall} fnv1a64 ${hex(hi)}${hex(lo)}`);
