// Did a listener hear a talker, and how late? Compares what one player said (the WAV its
// virtual microphone played) with what another player's speaker played (the speaker file of the
// virtual sound card), both laid on the platform's monotonic clock by the files' clock records.
//
// Both signals become band envelopes: six band-pass bands from 150 Hz to 4.8 kHz, log energy in
// 20 ms windows every 5 ms. The mouth-to-ear delay is the lag (0..max) at which the envelopes of
// what was said best match what was heard, refined between frames. The similarity is the
// correlation of the two envelopes, each band's mean taken out, over the frames where either side
// has sound, taken per talk spurt of the talker (each with its own lag within 150 ms of the main
// one, since a jitter buffer sets its delay anew when a spurt begins) and averaged over the
// spurts by their length. Clean speech carried by a voice codec keeps its envelopes (about 0.8 and
// more); silence, noise or other speech does not (about 0.2 and less).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvdemo {

// Mono float signal at `rate` Hz; sample i happened at startNs + i / rate seconds.
struct TimedSignal {
  uint32_t rate = 0;
  uint64_t startNs = 0;
  std::vector<float> samples;  // full scale 1.0
};

struct MatchOptions {
  double maxDelayMs = 1000;  // lags searched: 0 .. maxDelayMs
  double spurtSlackMs = 150;  // each talk spurt may sit this far from the main lag
  double spurtGapMs = 200;    // pauses shorter than this do not end a spurt
};

// One talk spurt of the talker as the listener heard it.
struct Stretch {
  double startSeconds = 0;  // on the listener's file
  double delayMs = 0;
  double similarity = 0;
  double spokenSeconds = 0;  // the talker's sound in it
};

struct MatchResult {
  bool ok = false;             // false: error says why nothing could be measured
  std::string error;
  double delayMs = 0;          // mouth to ear, at the best lag
  double delayMinMs = 0;       // the stretches' own lags
  double delayMaxMs = 0;
  double similarity = 0;       // 0..1 (negative correlation counts as 0)
  double overlapSeconds = 0;   // how much speech of the talker fell inside what the listener kept
  std::vector<Stretch> stretches;  // the talk spurts (200 ms and longer)
};

// What a talker's microphone captured: its clip, looped, frame 0 at clipStartNs (the default
// microphone's clip start from the talker's own speaker file), until untilNs.
TimedSignal SpokenSignal(const std::vector<int16_t>& clip, uint32_t rate, uint16_t channels, uint64_t clipStartNs,
                         uint64_t untilNs);
// What a speaker played (interleaved 16-bit), frame 0 at firstFrameNs.
TimedSignal HeardSignal(const std::vector<int16_t>& pcm, uint32_t rate, uint16_t channels, uint64_t firstFrameNs);

MatchResult MatchHeard(const TimedSignal& spoken, const TimedSignal& heard, const MatchOptions& options = {});

// The files of the demo: the talker's microphone clip and speaker file (for its clip start) and
// the listener's speaker file.
MatchResult MatchFiles(const std::string& talkerMicWav, const std::string& talkerSpeakerWav,
                       const std::string& listenerSpeakerWav, const MatchOptions& options = {});

// How long the listener's jitter buffer held a talker's voice: the mean of the store sizes its
// jitter buffer logs every 100 frames ("... m_nUserId=<sender> ... jbsize=<frames>") for that
// sender (any sender when senderMemberId is negative), times the 20 ms frame. -1 when the log has
// no such line.
double JitterBufferMs(const std::string& libraryLog, int senderMemberId);

}  // namespace nvdemo
