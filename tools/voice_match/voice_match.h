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
//
// The talk spurts are those of the whole time both players were in the room, as the listener
// should have heard them (at the main lag): where the listener's file ends early or starts late,
// the listener heard silence. A listener hears a talker (Judge) when every spurt matches and none
// is late (but for a spurt cut short, see HearingLimits), and the talker's speech that the
// listener's file holds (the overlap) is nearly all of it.
#pragma once

#include <cstdint>
#include <map>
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
  // The time both players were in the room, on the monotonic clock (0: from the listener's first
  // frame, until its last). The spoken signal must reach untilNs.
  uint64_t fromNs = 0;
  uint64_t untilNs = 0;
};

// One talk spurt of the talker as the listener heard it.
struct Stretch {
  double startSeconds = 0;  // on the listener's file (negative: before its first frame)
  double delayMs = 0;
  double similarity = 0;
  // The lowest similarity of its seconds (each alone, at the spurt's lag; a last piece shorter
  // than half a second joins the one before): a second the listener did not hear scores about 0
  // however well the rest of the spurt matches.
  double worstSecond = 0;
  double spokenSeconds = 0;  // the talker's sound in it
  bool inFile = true;        // false: it falls (partly) outside the listener's file
};

struct MatchResult {
  bool ok = false;             // false: error says why nothing could be measured
  std::string error;
  double delayMs = 0;          // mouth to ear, at the best lag
  double delayMinMs = 0;       // the stretches' own lags
  double delayMaxMs = 0;
  double similarity = 0;       // 0..1 (negative correlation counts as 0)
  double minSimilarity = 0;    // of the worst spurt
  double spokenSeconds = 0;    // the talker's speech while both were in the room, as it would be heard
  double overlapSeconds = 0;   // of it, what fell inside what the listener kept
  double roomStartSeconds = 0; // where the time both were in the room begins, on the listener's file
  std::vector<Stretch> stretches;  // the talk spurts (200 ms and longer)
};

// What "hears" means for the demo and its end-to-end test.
struct HearingLimits {
  double maxDelayMs = 400;     // the main lag and every spurt's own
  double minSimilarity = 0.5;  // over all spurts
  double minSpurtSimilarity = 0.3;  // of each spurt: silence and other speech score below 0.2
  // A spurt below that which was still partly heard (this much and more) passes while such spurts
  // hold at most maxCutShare of the spurts' speech: a machine that starves a player for a moment
  // cuts into a spurt; a fault that breaks the voice loses spurts or most of the speech.
  double minCutSpurtSimilarity = 0.2;
  double maxCutShare = 0.25;
  double minOverlap = 0.9;     // of the talker's speech, inside the listener's file
};

// Why the listener does not hear the talker within the limits ("" when it does). A result that
// is not ok does not hear.
std::string Judge(const MatchResult& result, const HearingLimits& limits);

// What a talker's microphone captured: its clip, looped, frame 0 at clipStartNs (the default
// microphone's clip start from the talker's own speaker file), until untilNs.
TimedSignal SpokenSignal(const std::vector<int16_t>& clip, uint32_t rate, uint16_t channels, uint64_t clipStartNs,
                         uint64_t untilNs);
// What a speaker played (interleaved 16-bit), frame 0 at firstFrameNs.
TimedSignal HeardSignal(const std::vector<int16_t>& pcm, uint32_t rate, uint16_t channels, uint64_t firstFrameNs);

MatchResult MatchHeard(const TimedSignal& spoken, const TimedSignal& heard, const MatchOptions& options = {});

// The files of the demo: the talker's microphone clip and speaker file (for its clip start) and
// the listener's speaker file. The talker spoke until its speaker file ends; options.untilNs, when
// given, ends what the listener should have heard (else its file's end does).
MatchResult MatchFiles(const std::string& talkerMicWav, const std::string& talkerSpeakerWav,
                       const std::string& listenerSpeakerWav, const MatchOptions& options = {});

// A player's summary (the key=value lines nv_player writes); false when the file cannot be read.
using Summary = std::map<std::string, std::string>;
bool ReadSummary(const std::string& path, Summary* out);

// MatchFiles for two players by their summaries: the talker's mic and speaker, the listener's
// speaker, and the time both were in the room (the later joined_ns to the earlier left_ns).
MatchResult MatchPlayers(const Summary& talker, const Summary& listener, MatchOptions options = {});

// How long the listener's jitter buffer held a talker's voice: the mean of the store sizes its
// jitter buffer logs every 100 frames ("... m_nUserId=<sender> ... jbsize=<frames>") for that
// sender (any sender when senderMemberId is negative), times the 20 ms frame. -1 when the log has
// no such line.
double JitterBufferMs(const std::string& libraryLog, int senderMemberId);

}  // namespace nvdemo
