// The page: checks and lists modules with its own instance of the sound
// library, plays them through the audio worklet, and shows where the music
// is. The worklet never waits on the page: the page only sends commands and
// lends it a status buffer once per frame.
import {
  instantiateOrvo,
  MAX_MODULE_BYTES,
  SAMPLE_RATE,
  STATUS_FIRST_SOUND,
  STATUS_LENGTH,
  STATUS_LEVELS,
  STATUS_MOVE,
  STATUS_POSITION,
  STATUS_STATE,
} from "./orvo-wasm.js";

const $ = (id) => document.getElementById(id);
const CHANNELS = 16;
const ROLL_SECONDS = 10; // seconds of music across the piano roll
const ROLL_LEAD = 0.2; // share of the roll before the playing position
const TAIL_FRAMES = 3 * SAMPLE_RATE; // the sound after the last event

const page = {
  wasm: null, // the compiled WebAssembly module
  checker: null, // the main thread's instance: checks and lists modules
  context: null,
  node: null,
  tune: null, // { name, bytes (null: compiled-in), notes, length, channels, low, high }
  playing: false,
  solo: new Set(),
  mute: new Set(),
  position: 0, // frames
  state: 0,
  move: 0, // number of the last seek or load sent; older positions are stale
  status: new Float32Array(STATUS_LENGTH),
  statusOut: false,
  seeking: false,
  playPressedAt: -1,
  firstSoundShown: false,
  rows: [],
};

function say(text) {
  $("status").textContent = text;
}

function showError(text) {
  const box = $("error");
  box.textContent = text;
  box.hidden = false;
}

function clearError() {
  $("error").hidden = true;
  $("error").textContent = "";
}

function clock(frames) {
  const total = Math.max(0, Math.floor(frames / SAMPLE_RATE));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

function channelColour(c, alpha = 1) {
  return `hsla(${(c * 360) / CHANNELS + 20}, 75%, 62%, ${alpha})`;
}

// Checks a module with the page's own instance and lists its notes. Returns
// the tune, or throws an Error whose message names the fault.
function scanModule(bytes, name) {
  const o = page.checker;
  const e = o.exports;
  if (bytes) {
    if (!o.load(bytes)) throw new Error(`${name}: the file is over the limit of ${MAX_MODULE_BYTES} bytes`);
  } else {
    e.orvo_use_builtin();
  }
  const count = e.orvo_scan();
  if (count < 0) throw new Error(`${name}: ${o.text(e.orvo_message())}`);
  const notes = o.ints(e.orvo_notes(), count * 5).slice();
  const channels = new Set();
  let low = 127, high = 0, longest = 0;
  for (let i = 0; i < count; ++i) {
    const n = notes[5 * i + 3];
    channels.add(notes[5 * i + 2]);
    low = Math.min(low, n);
    high = Math.max(high, n);
    longest = Math.max(longest, notes[5 * i + 1] - notes[5 * i]);
  }
  if (low > high) [low, high] = [48, 72];
  return { name, bytes, notes, count, length: e.orvo_length(), channels: [...channels].sort((a, b) => a - b), low, high, longest };
}

// ---- the worklet -----------------------------------------------------------

async function startAudio() {
  const context = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: "interactive" });
  await context.audioWorklet.addModule("player-worklet.js");
  const node = new AudioWorkletNode(context, "orvo-player", {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: {
      wasm: page.wasm,
      start: { bytes: page.tune.bytes, playing: true, silence: silencedMask(), move: page.move },
    },
  });
  node.port.onmessage = (event) => fromWorklet(event.data);
  node.connect(context.destination);
  page.context = context;
  page.node = node;
}

function send(message, transfer = []) {
  if (page.node) page.node.port.postMessage(message, transfer);
}

function fromWorklet(message) {
  if (message.type === "status") {
    page.status = message.buffer;
    page.statusOut = false;
    const s = page.status;
    // A reply made before the worklet took the last seek or load tells of
    // the old position.
    if (s[STATUS_MOVE] === page.move) {
      page.position = s[STATUS_POSITION];
      page.state = s[STATUS_STATE];
    }
    noteFirstSound(s[STATUS_FIRST_SOUND]);
    showLevels(s);
    // Past the last event the tails ring out; then the page stops.
    if (page.playing && page.state === 1 && page.position > page.tune.length + TAIL_FRAMES) {
      page.playing = false;
      $("play").textContent = "Play";
      send({ type: "pause" });
      say(`Finished ${page.tune.name}. Press Play to hear it again.`);
    }
  } else if (message.type === "loaded" && !message.ok) {
    showError(`${page.tune.name}: the player did not accept the module`);
  }
}

// The time from pressing Play to the first audible sample leaving the
// context, as a performance measure ("orvo: first sound").
function noteFirstSound(contextTime) {
  if (page.firstSoundShown || contextTime < 0 || page.playPressedAt < 0) return;
  const stamp = page.context.getOutputTimestamp();
  if (!stamp.performanceTime) return;
  const heard = stamp.performanceTime + (contextTime - stamp.contextTime) * 1000;
  performance.measure("orvo: first sound", { start: page.playPressedAt, end: Math.max(heard, page.playPressedAt) });
  page.firstSoundShown = true;
}

// ---- transport ------------------------------------------------------------

async function togglePlay() {
  const button = $("play");
  clearError();
  if (!page.playing) {
    page.playing = true;
    button.textContent = "Pause";
    if (!page.context) {
      page.playPressedAt = performance.now();
      button.disabled = true;
      try {
        await startAudio();
      } catch (err) {
        page.playing = false;
        button.textContent = "Play";
        showError(`The audio output could not start: ${err.message}`);
        return;
      } finally {
        button.disabled = false;
      }
    } else {
      if (page.state !== 2 && page.position >= page.tune.length) seek(0);
      send({ type: "play" });
    }
    await page.context.resume();
    say(`Playing ${page.tune.name}.`);
  } else {
    page.playing = false;
    button.textContent = "Play";
    send({ type: "pause" });
    say("Paused.");
  }
}

function seek(ms) {
  page.position = (ms * SAMPLE_RATE) / 1000;
  page.state = 2;
  send({ type: "seek", ms, move: ++page.move });
  showPosition();
}

function silencedMask() {
  let mask = 0;
  for (let c = 0; c < CHANNELS; ++c) {
    const off = page.mute.has(c) || (page.solo.size > 0 && !page.solo.has(c));
    if (off) mask |= 1 << c;
  }
  return mask >>> 0;
}

function applySilence() {
  const mask = silencedMask();
  send({ type: "silence", channels: mask });
  for (const row of page.rows) row.item.classList.toggle("silenced", (mask & (1 << row.channel)) !== 0);
}

function toggle(set, channel, button) {
  if (set.has(channel)) set.delete(channel);
  else set.add(channel);
  button.setAttribute("aria-pressed", String(set.has(channel)));
  applySilence();
}

// ---- loading --------------------------------------------------------------

function showTune(tune) {
  page.tune = tune;
  page.position = 0;
  page.solo.clear();
  page.mute.clear();
  $("tune-name").textContent = tune.name;
  const range = $("position");
  range.max = String(Math.ceil((tune.length * 1000) / SAMPLE_RATE));
  range.value = "0";
  range.disabled = false;
  buildChannels(tune);
  showPosition();
}

function buildChannels(tune) {
  const list = $("channels");
  list.replaceChildren();
  page.rows = [];
  for (const c of tune.channels) {
    const item = document.createElement("li");
    item.className = "meter-row";
    const name = document.createElement("span");
    name.className = "name";
    const swatch = document.createElement("span");
    swatch.className = "swatch";
    swatch.style.background = channelColour(c);
    name.append(swatch, `Channel ${c}`);
    const meter = document.createElement("div");
    meter.className = "meter";
    meter.setAttribute("role", "meter");
    meter.setAttribute("aria-label", `Channel ${c} level`);
    meter.setAttribute("aria-valuemin", "0");
    meter.setAttribute("aria-valuemax", "1");
    meter.setAttribute("aria-valuenow", "0");
    const left = document.createElement("div");
    const right = document.createElement("div");
    left.className = right.className = "bar";
    meter.append(left, right);
    const toggles = document.createElement("div");
    toggles.className = "toggles";
    const solo = document.createElement("button");
    solo.type = "button";
    solo.className = "solo";
    solo.textContent = "Solo";
    solo.setAttribute("aria-label", `Solo channel ${c}`);
    solo.setAttribute("aria-pressed", "false");
    solo.addEventListener("click", () => toggle(page.solo, c, solo));
    const mute = document.createElement("button");
    mute.type = "button";
    mute.className = "mute";
    mute.textContent = "Mute";
    mute.setAttribute("aria-label", `Mute channel ${c}`);
    mute.setAttribute("aria-pressed", "false");
    mute.addEventListener("click", () => toggle(page.mute, c, mute));
    toggles.append(solo, mute);
    item.append(name, meter, toggles);
    list.append(item);
    page.rows.push({ channel: c, item, meter, left, right });
  }
}

const MAX_BANK_BYTES = 1024 * 1024;

// Checks and lists a module, then hands it to the worklet; a bad module
// leaves the tune that plays alone.
function useModule(bytes, name, note = "") {
  const tune = scanModule(bytes, name);
  showTune(tune);
  if (page.node) send({ type: "load", bytes, playing: page.playing, silence: 0, move: ++page.move });
  say((page.node && page.playing ? `Playing ${tune.name}.` : `Loaded ${tune.name}. Press Play.`) + note);
}

async function readLimited(file, limit) {
  if (file.size > limit) throw new Error(`${file.name}: the file is ${file.size} bytes, over the limit of ${limit} bytes`);
  return new Uint8Array(await file.arrayBuffer());
}

// The builder of `orvo build`, loaded the first time a bank is dropped.
let builder = null;
async function buildModule(bankFile, midiFile) {
  const bank = await readLimited(bankFile, MAX_BANK_BYTES);
  const midi = await readLimited(midiFile, MAX_MODULE_BYTES);
  if (!builder) {
    const { default: factory } = await import("./orvo-build.js");
    builder = await factory();
  }
  const b = builder;
  const encoder = new TextEncoder();
  const held = [];
  const put = (bytes) => {
    const at = b._malloc(bytes.length + 1);
    held.push(at);
    b.HEAPU8.set(bytes, at);
    b.HEAPU8[at + bytes.length] = 0;
    return at;
  };
  try {
    const ok = b._orvo_build(put(bank), bank.length, put(midi), midi.length,
                             put(encoder.encode(bankFile.name)), put(encoder.encode(midiFile.name)));
    const message = b.UTF8ToString(b._orvo_message());
    if (!ok) throw new Error(message);
    const at = b._orvo_built();
    return { bytes: b.HEAPU8.slice(at, at + b._orvo_built_size()), warnings: message.split("\n").filter(Boolean) };
  } finally {
    for (const at of held) b._free(at);
  }
}

// A module, or a bank (.toml) with its MIDI file (.mid), dropped or opened.
async function loadFiles(list) {
  clearError();
  const files = [...list];
  if (files.length === 0) return;
  try {
    const bank = files.find((f) => /\.toml$/i.test(f.name));
    const midi = files.find((f) => /\.midi?$/i.test(f.name));
    if (bank || midi) {
      if (!bank || !midi) {
        throw new Error(`${(bank || midi).name}: give the bank (.toml) and its MIDI file (.mid) together`);
      }
      say(`Building from ${bank.name} and ${midi.name}…`);
      const { bytes, warnings } = await buildModule(bank, midi);
      const note = warnings.length ? ` ${warnings.length} warning(s): ${warnings[0]}` : "";
      useModule(bytes, bank.name.replace(/\.toml$/i, ".orvo"), note);
    } else {
      useModule(await readLimited(files[0], MAX_MODULE_BYTES), files[0].name);
    }
  } catch (err) {
    showError(err.message);
    say(`Still ${page.playing ? "playing" : "holding"} ${page.tune ? page.tune.name : "nothing"}.`);
  }
}

// ---- displays -------------------------------------------------------------

function levelWidth(peak) {
  if (!(peak > 0)) return 0;
  const db = 20 * Math.log10(peak);
  return Math.max(0, Math.min(1, (db + 60) / 60));
}

function showLevels(s) {
  for (const row of page.rows) {
    const l = s[STATUS_LEVELS + 2 * row.channel], r = s[STATUS_LEVELS + 2 * row.channel + 1];
    row.left.style.width = `${(levelWidth(l) * 100).toFixed(1)}%`;
    row.right.style.width = `${(levelWidth(r) * 100).toFixed(1)}%`;
    row.meter.setAttribute("aria-valuenow", Math.max(l, r).toFixed(3));
  }
  const ml = s[STATUS_LEVELS + 32], mr = s[STATUS_LEVELS + 33];
  $("mix-left").style.width = `${(levelWidth(ml) * 100).toFixed(1)}%`;
  $("mix-right").style.width = `${(levelWidth(mr) * 100).toFixed(1)}%`;
  $("mix-left").parentElement.setAttribute("aria-valuenow", Math.max(ml, mr).toFixed(3));
}

function showPosition() {
  if (!page.tune) return;
  const text = `${clock(page.position)} / ${clock(page.tune.length)}`;
  $("time").textContent = text;
  const range = $("position");
  if (!page.seeking) range.value = String(Math.round((page.position * 1000) / SAMPLE_RATE));
  range.setAttribute("aria-valuetext", text.replace(" / ", " of "));
}

function drawRoll() {
  const canvas = $("roll");
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(canvas.clientWidth * ratio), height = Math.round(canvas.clientHeight * ratio);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const g = canvas.getContext("2d");
  g.fillStyle = "#101217";
  g.fillRect(0, 0, width, height);
  const tune = page.tune;
  if (!tune) return;
  const span = ROLL_SECONDS * SAMPLE_RATE;
  const start = page.position - ROLL_LEAD * span;
  const low = tune.low - 2, high = tune.high + 2;
  const rowHeight = height / (high - low + 1);
  const x = (frame) => ((frame - start) / span) * width;
  // Octave lines.
  g.fillStyle = "#1b1e26";
  for (let n = Math.ceil(low / 12) * 12; n <= high; n += 12) g.fillRect(0, height - (n - low + 1) * rowHeight, width, 1);
  const mask = silencedMask();
  const notes = tune.notes;
  // Notes are in time order: find the first that can reach into view.
  let lo = 0, hi = tune.count;
  const from = start - tune.longest;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (notes[5 * mid] < from) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < tune.count && notes[5 * i] <= start + span; ++i) {
    const s = notes[5 * i], e = Math.max(notes[5 * i + 1], s + 1000), c = notes[5 * i + 2], n = notes[5 * i + 3];
    if (e < start) continue;
    const on = s <= page.position && page.position < e;
    g.fillStyle = channelColour(c, mask & (1 << c) ? 0.15 : on ? 1 : 0.7);
    g.fillRect(x(s), height - (n - low + 1) * rowHeight, Math.max(1, x(e) - x(s) - 1), Math.max(1, rowHeight - 1));
  }
  g.fillStyle = "#ffffff";
  g.fillRect(Math.round(ROLL_LEAD * width), 0, Math.max(1, ratio), height);
}

function frame() {
  if (page.node && !page.statusOut) {
    page.statusOut = true;
    const buffer = page.status;
    send({ type: "status", buffer }, [buffer.buffer]);
  }
  showPosition();
  drawRoll();
  requestAnimationFrame(frame);
}

// ---- wiring ---------------------------------------------------------------

function wire() {
  $("play").addEventListener("click", togglePlay);
  const range = $("position");
  range.addEventListener("input", () => {
    page.seeking = true;
    const frames = (Number(range.value) * SAMPLE_RATE) / 1000;
    $("time").textContent = `${clock(frames)} / ${clock(page.tune.length)}`;
  });
  range.addEventListener("change", () => {
    page.seeking = false;
    seek(Number(range.value));
  });
  $("file").addEventListener("change", (event) => {
    loadFiles(event.target.files);
    event.target.value = "";
  });
  // Space plays and pauses wherever the focus is not on a control of its own.
  document.addEventListener("keydown", (event) => {
    if (event.key !== " " || event.repeat) return;
    const tag = event.target.tagName;
    if (tag === "BUTTON" || tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return;
    if ($("play").disabled) return;
    event.preventDefault();
    togglePlay();
  });
  const zone = $("drop-zone");
  let depth = 0;
  window.addEventListener("dragenter", (event) => {
    event.preventDefault();
    depth++;
    zone.hidden = false;
  });
  window.addEventListener("dragover", (event) => event.preventDefault());
  window.addEventListener("dragleave", () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) zone.hidden = true;
  });
  window.addEventListener("drop", (event) => {
    event.preventDefault();
    depth = 0;
    zone.hidden = true;
    if (event.dataTransfer) loadFiles(event.dataTransfer.files);
  });
}

async function boot() {
  wire();
  try {
    const response = await fetch("orvo.wasm");
    if (!response.ok) throw new Error(`orvo.wasm: ${response.status} ${response.statusText}`);
    page.wasm = await WebAssembly.compile(await response.arrayBuffer());
    page.checker = instantiateOrvo(page.wasm);
    showTune(scanModule(null, "the compiled-in tune"));
    $("play").disabled = false;
    say("Ready. Press Play.");
  } catch (err) {
    showError(`The synthesizer could not load: ${err.message}`);
    say("");
  }
  requestAnimationFrame(frame);
}

boot();
