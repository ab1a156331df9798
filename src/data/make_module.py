#!/usr/bin/env python3
"""Builds the compiled-in tune module (tune_module.cpp) from a readable
description (small_tune.json beside this script).

    python3 make_module.py [DESCRIPTION.json] [-o tune_module.cpp] [--orvo OUT.orvo]

The module layout: header (ticksPerBeat, songLength, global event count),
global events, 16 channel blocks, global parameter block, patch map, speech
block. Lists are stored in byte planes; record times are deltas, channel
values are steps added to a running value modulo 256.
"""
import argparse
import json
import os
import struct
import sys

VOICE_PARAMS = [
    "pan", "transpose",
    "osc1Mode", "osc1Ring", "osc1Transpose", "osc1Detune", "osc1Color", "osc1Volume",
    "osc2Mode", "osc2Ring", "osc2Transpose", "osc2Detune", "osc2Color", "osc2Volume",
    "osc3Mode", "osc3Ring", "osc3Transpose", "osc3Detune", "osc3Color", "osc3Volume",
    "filter1Mode", "filter1Cutoff", "filter1Resonance",
    "filter2Mode", "filter2Cutoff", "filter2Resonance",
    "filterRouting", "filterBalance",
    "distMode", "distInputGain", "distParam1", "distParam2",
    "env1Attack", "env1Decay", "env1Sustain", "env1SustainTime", "env1Release", "env1Amplify",
    "env2Attack", "env2Decay", "env2Sustain", "env2SustainTime", "env2Release", "env2Amplify",
    "lfo1Mode", "lfo1KeySync", "lfo1EnvMode", "lfo1Rate", "lfo1Phase", "lfo1Polarity", "lfo1Amplify",
    "lfo2Mode", "lfo2KeySync", "lfo2EnvMode", "lfo2Rate", "lfo2Phase", "lfo2Polarity", "lfo2Amplify",
    "voiceKeySync",
]
CHANNEL_PARAMS = [
    "chanVolume", "auxAReturn", "auxBReturn", "auxASend", "auxBSend", "reverbSend", "delaySend",
    "fxOrder", "boost", "chanDistMode", "chanDistInputGain", "chanDistParam1", "chanDistParam2",
    "chorusAmount", "chorusFeedback", "chorusDelayLeft", "chorusDelayRight", "chorusModRate",
    "chorusModDepth", "chorusModPhase", "compMode", "compStereoLink", "compAutoGain",
    "compLookahead", "compThreshold", "compRatio", "compAttack", "compRelease", "compOutGain",
]
GLOBAL_PARAMS = [
    "reverbTime", "reverbHighDamp", "reverbLowCut", "reverbInputGain",
    "delayAmount", "delayFeedback", "delayTimeLeft", "delayTimeRight",
    "delayModRate", "delayModDepth", "delayModPhase", "masterLowCut", "masterHighCut",
    "masterCompMode", "masterCompStereoLink", "masterCompAutoGain", "masterCompLookahead",
    "masterCompThreshold", "masterCompRatio", "masterCompAttack", "masterCompRelease",
    "masterCompOutGain",
]
MOD_SOURCES = ["velocity"] + ["controller%d" % k for k in range(1, 8)] + [
    "env1", "env2", "lfo1", "lfo2", "key"]

# A quiet, plain voice: units at their neutral settings, chorus and channel
# effects off, unless a patch says otherwise.
DEFAULTS = {name: 0 for name in VOICE_PARAMS + CHANNEL_PARAMS}
DEFAULTS.update({
    "pan": 64, "transpose": 64,
    "osc1Transpose": 64, "osc1Detune": 64, "osc1Color": 64,
    "osc2Transpose": 64, "osc2Detune": 64, "osc2Color": 64,
    "osc3Transpose": 64, "osc3Detune": 64, "osc3Color": 64,
    "filter1Cutoff": 127, "filter2Cutoff": 127, "filterBalance": 64,
    "env1Sustain": 127, "env1SustainTime": 64, "env1Release": 64, "env1Amplify": 127,
    "env2Sustain": 127, "env2SustainTime": 64, "env2Release": 64, "env2Amplify": 127,
    "chanVolume": 100, "chorusAmount": 64, "chorusDelayLeft": 64, "chorusDelayRight": 64,
    "compThreshold": 127, "compRatio": 0, "compOutGain": 64,
})

NOTE_NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def note_number(name):
    """'C4' is 60, 'F#2' and 'Bb3' as usual."""
    pitch = NOTE_NAMES[name[0].upper()]
    rest = name[1:]
    while rest and rest[0] in "#b":
        pitch += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    number = 12 * (int(rest) + 1) + pitch
    if not 0 <= number <= 127:
        raise ValueError("note %s out of range" % name)
    return number


def note_events(text, tpb, velocity, gate):
    """(tick, note, velocity) for every note on and off of a 'NAME BEATS, ...' line."""
    events = []
    tick = 0
    for item in filter(None, (part.strip() for part in text.split(","))):
        names, beats = item.split()
        length = round(float(beats) * tpb)
        if names.lower() != "r":
            sounding = max(1, round(length * gate))
            for name in names.split("+"):
                n = note_number(name)
                events.append((tick, n, velocity))
                events.append((tick + sounding, n, 0))
        tick += length
    # Offs before ons at one tick, so that a repeated note restarts cleanly.
    events.sort(key=lambda e: (e[0], e[2] != 0))
    return events


def planes(records, value_count):
    """records: (time, v0, v1...) sorted by time -> plane bytes with delta times and value steps."""
    n = len(records)
    out = [bytearray(n) for _ in range(3 + value_count)]
    last_time = 0
    running = [0] * value_count
    for i, rec in enumerate(records):
        delta = rec[0] - last_time
        if not 0 <= delta < 1 << 24:
            raise ValueError("delta %d does not fit 24 bits" % delta)
        last_time = rec[0]
        out[0][i], out[1][i], out[2][i] = delta & 0xFF, (delta >> 8) & 0xFF, delta >> 16
        for k in range(value_count):
            out[3 + k][i] = (rec[1 + k] - running[k]) & 0xFF
            running[k] = rec[1 + k]
    return b"".join(out)


def u32(value):
    return struct.pack("<I", value)


def patch_bytes(patch):
    params = dict(DEFAULTS)
    for name, value in patch.get("params", {}).items():
        if name not in params:
            raise ValueError("patch %s: unknown parameter %s" % (patch.get("name"), name))
        params[name] = value
    body = bytearray(params[name] for name in VOICE_PARAMS + CHANNEL_PARAMS)
    routes = patch.get("routes", [])
    body.append(patch.get("polyphony", 1))
    body.append(len(routes))
    destinations = VOICE_PARAMS + CHANNEL_PARAMS
    for source, destination, amount in routes:
        body += bytes([MOD_SOURCES.index(source), amount, destinations.index(destination)])
    return bytes(body)


def build(desc):
    tpb = desc["ticksPerBeat"]
    channels = {c["channel"]: c for c in desc["channels"]}
    last_tick = 0

    tempo = sorted(desc.get("tempo", []), key=lambda t: t["tick"])
    g = len(tempo)
    deltas = [bytearray(g) for _ in range(3)]
    tempos = bytearray()
    signature = [bytearray(g) for _ in range(3)]
    previous = 0
    for i, t in enumerate(tempo):
        delta = t["tick"] - previous
        previous = t["tick"]
        last_tick = max(last_tick, t["tick"])
        deltas[0][i], deltas[1][i], deltas[2][i] = delta & 0xFF, (delta >> 8) & 0xFF, delta >> 16
        micros = t["tempo"] if "tempo" in t else round(60_000_000 / t["bpm"])
        tempos += u32(micros)
        for k in range(3):
            signature[k][i] = t.get("timeSignature", [4, 4, 8])[k]
    global_events = bytes(deltas[0] + deltas[1] + deltas[2] + tempos + signature[0] + signature[1] + signature[2])

    blocks = bytearray()
    for ch in range(16):
        c = channels.get(ch)
        if c is None:
            blocks += u32(0)
            continue
        notes = note_events(c["notes"], tpb, c.get("velocity", 100), c.get("gate", 0.9))
        last_tick = max([last_tick] + [e[0] for e in notes])
        blocks += u32(len(notes)) + planes(notes, 2)
        programs = [(0, c["program"])] if "program" in c else []
        blocks += u32(len(programs)) + planes(programs, 1)
        bends = [tuple(b) for b in c.get("pitchBends", [])]
        blocks += u32(len(bends)) + planes(bends, 2)
        for k in range(1, 8):
            values = [tuple(v) for v in c.get("controllers", {}).get(str(k), [])]
            if values:
                last_tick = max(last_tick, values[-1][0])
            blocks += u32(len(values)) + planes(values, 1)

    globals_block = bytes(desc["globals"][name] for name in GLOBAL_PARAMS) + b"\x00"

    patches = [patch_bytes(p) for p in desc["patches"]]
    table = bytearray()
    offset = 4 * len(patches)
    for p in patches:
        table += u32(offset)
        offset += len(p)
    patch_map = bytes(table) + b"".join(patches)

    texts = [t.encode("ascii") + b"\x00" for t in desc.get("speech", [])]
    speech = bytearray(u32(len(texts)))
    offset = 4 + 4 * len(texts)
    for t in texts:
        speech += u32(offset)
        offset += len(t)
    speech += b"".join(texts)

    module = bytearray()
    module += u32(tpb) + u32(last_tick) + u32(g) + global_events
    module += blocks
    module += u32(len(globals_block)) + globals_block
    module += u32(len(patch_map)) + patch_map
    module += u32(len(speech)) + speech
    return bytes(module)


def cpp_source(module, description_name):
    lines = [
        "// Generated by make_module.py from %s; do not edit." % description_name,
        '#include "data/tune_module.h"',
        "",
        "namespace orvo {",
        "const uint8_t tuneModule[] = {",
    ]
    for i in range(0, len(module), 16):
        lines.append("    " + " ".join("0x%02x," % b for b in module[i:i + 16]))
    lines += ["};", "const size_t tuneModuleSize = sizeof(tuneModule);", "}  // namespace orvo", ""]
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("description", nargs="?", default=os.path.join(here, "small_tune.json"))
    parser.add_argument("-o", "--output", default=os.path.join(here, "tune_module.cpp"))
    parser.add_argument("--orvo", help="also write the module bytes to this .orvo file")
    args = parser.parse_args()
    with open(args.description) as f:
        module = build(json.load(f))
    with open(args.output, "w") as f:
        f.write(cpp_source(module, os.path.basename(args.description)))
    if args.orvo:
        with open(args.orvo, "wb") as f:
            f.write(module)
    print("%d bytes" % len(module), file=sys.stderr)


if __name__ == "__main__":
    main()
