// The audio-processing configuration of one device class: 70 int32 words that the facade fills
// from the remote configuration and hands to the audio engine whole (command 8400), which reads
// them by index. -1 means "not set": the engine keeps its own choice for that word.
#pragma once
#include <cstdint>

constexpr int kAudio3AConfigWords = 70;

struct Audio3AConfig {
  int32_t words[kAudio3AConfigWords];
};
static_assert(sizeof(Audio3AConfig) == 280, "Audio3AConfig is 70 int32 words");

// The engine's own record is read by the capture and render threads while the game may hand in a
// new one: there each word is read and written on its own, atomically (the record keeps its
// plain layout for the facade and the command that carries it).
inline int32_t Load3AWord(const Audio3AConfig* record, int i) {
  return __atomic_load_n(&record->words[i], __ATOMIC_RELAXED);
}
inline void Store3AWord(Audio3AConfig* record, int i, int32_t v) {
  __atomic_store_n(&record->words[i], v, __ATOMIC_RELAXED);
}

// The defaults: word 0 = 0, 1 = 1, 5 = 150, 6 = 3, 7 = 0, 8 = 2, 15 = 0, every other word -1.
// -1 for a null record, else 0.
inline int Init3AConfigRecord(Audio3AConfig* record) {
  if (!record) return -1;
  for (int32_t& w : record->words) w = -1;
  record->words[0] = 0;
  record->words[1] = 1;
  record->words[5] = 150;
  record->words[6] = 3;
  record->words[7] = 0;
  record->words[8] = 2;
  record->words[15] = 0;
  return 0;
}
