// The tune module file: its sizes, limits and record layouts, in one place.
//
// A module is little-endian and unaligned throughout. Event lists are byte
// planes: a list of n records of k bytes is k planes of n bytes, record i at
// i, n + i, 2n + i, ... Each record starts with a 24-bit delta in planes
// 0..2, delta = plane0 + plane1 * 256 + plane2 * 65536. docs/module-format.md
// describes the file byte by byte.
#pragma once

#include <cstdint>

namespace orvo {

// Channels of the module and of the engine.
inline constexpr int kChannelCount = 16;

// Parameter counts of a patch and of the global block.
inline constexpr int kVoiceParamCount = 59;
inline constexpr int kChannelParamCount = 29;
inline constexpr int kGlobalParamCount = 22;
inline constexpr int kPatchParamCount = kVoiceParamCount + kChannelParamCount;  // 88

// Patch layout: 59 voice bytes, 29 channel bytes, polyphony, route count, routes.
inline constexpr int kPatchPolyphonyByte = kPatchParamCount;          // 88
inline constexpr int kPatchRouteCountByte = kPatchPolyphonyByte + 1;  // 89
inline constexpr int kPatchHeaderBytes = kPatchRouteCountByte + 1;    // 90
inline constexpr int kModRouteBytes = 3;                              // source, amount, destination
inline constexpr int kModSourceCount = 13;
// Route destinations: 0..58 voice parameters, 59..87 channel parameters,
// 88 and above nothing.
inline constexpr int kFirstChannelDestination = kVoiceParamCount;  // 59
inline constexpr int kEndChannelDestination = kPatchParamCount;    // 88
// The patch map's offset table holds one 4-byte entry per program.
inline constexpr int kPatchOffsetBytes = 4;

// Limits of the blocks.
inline constexpr uint32_t kMaxGlobalParamBytes = 16384;
inline constexpr uint32_t kMaxPatchMapBytes = 1048576;
inline constexpr uint32_t kMaxSpeechBlockBytes = 8191;  // larger sizes select the blank texts
inline constexpr int kSpeechTextSlots = 256;

// Header: ticksPerBeat, songLength, global event count.
inline constexpr int kHeaderBytes = 12;
inline constexpr int kCountBytes = 4;

// The lists of one channel, in the order of the channel block after the note
// count; the sequencer sends them programs, controllers 1..7, pitch bend,
// notes. The eleventh slot is spare and always empty.
enum ChannelList : int {
  kNoteList = 0,
  kProgramList = 1,
  kPitchBendList = 2,
  kControllerList1 = 3,  // controller k (1..7) is list kControllerList1 + k - 1
  kListsPerChannel = 11,
};
inline constexpr int kUsedListsPerChannel = 10;
inline constexpr int kControllersPerChannel = 7;
inline constexpr int kDeltaBytes = 3;
inline constexpr int kGlobalEventBytes = 10;  // 3 delta planes, 4-byte tempo array, 3 signature planes
inline constexpr int kTempoBytes = 4;
inline constexpr int kTimeSignatureBytes = 3;
// Bytes per record and running values per record of each channel list.
inline constexpr int kRecordBytes[kListsPerChannel] = {5, 4, 5, 4, 4, 4, 4, 4, 4, 4, 0};
inline constexpr int kValueCount[kListsPerChannel] = {2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0};
// Record times stay below this tick, which the sequencer reserves for "no
// record pending".
inline constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
// The largest delta a record can carry.
inline constexpr uint32_t kMaxDelta = 0xFFFFFFu;

// Names of the lists in messages.
inline constexpr const char* kListNames[kUsedListsPerChannel] = {
    "notes",        "programs",     "pitch bends",  "controller 1", "controller 2",
    "controller 3", "controller 4", "controller 5", "controller 6", "controller 7"};

inline uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Delta of the record at `position` of a list of `count` records.
inline uint32_t recordDelta(const uint8_t* list, uint32_t count, uint32_t position) {
  return uint32_t(list[position]) | uint32_t(list[position + count]) << 8 |
         uint32_t(list[position + 2 * count]) << 16;
}

// Offset of the plane of running-value step `value` (0 or 1) in a channel
// list of `count` records.
inline uint64_t valuePlaneOffset(uint32_t count, int value) { return uint64_t(kDeltaBytes + value) * count; }

// Tempo and time-signature bytes of global event `i` of `count`.
inline uint32_t globalTempo(const uint8_t* events, uint32_t count, uint32_t i) {
  return readU32(events + kDeltaBytes * count + kTempoBytes * i);
}
inline uint8_t globalSignature(const uint8_t* events, uint32_t count, uint32_t i, int which) {
  return events[(kDeltaBytes + kTempoBytes + which) * count + i];
}

// The patch of `program` (the offset table is not checked here), the number
// of patches (the first offset over 4: the patches follow the table), and a
// patch's length.
inline const uint8_t* patchAt(const uint8_t* patchMap, uint32_t program) {
  return patchMap + readU32(patchMap + kPatchOffsetBytes * program);
}
inline uint32_t patchCount(const uint8_t* patchMap) { return readU32(patchMap) / kPatchOffsetBytes; }
inline uint32_t patchLength(const uint8_t* patch) {
  return kPatchHeaderBytes + kModRouteBytes * uint32_t(patch[kPatchRouteCountByte]);
}

static_assert(kPatchHeaderBytes == 90);
static_assert(kPatchParamCount == 88);
static_assert(kGlobalEventBytes == kDeltaBytes + kTempoBytes + kTimeSignatureBytes);
static_assert(kRecordBytes[kNoteList] == kDeltaBytes + kValueCount[kNoteList]);
static_assert(kRecordBytes[kProgramList] == kDeltaBytes + kValueCount[kProgramList]);
static_assert(kRecordBytes[kPitchBendList] == kDeltaBytes + kValueCount[kPitchBendList]);
static_assert(kRecordBytes[kControllerList1] == kDeltaBytes + kValueCount[kControllerList1]);
static_assert(kControllerList1 + kControllersPerChannel == kUsedListsPerChannel);

}  // namespace orvo
