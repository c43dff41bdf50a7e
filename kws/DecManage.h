// The decoder manager behind a key-voice handle: loads every part of the recogniser from one model
// file and runs it chunk by chunk over 16 kHz 16-bit mono PCM (features into a frame matrix, then
// the decoder of the configured mode over the new frames).
//
//   Init (load) -> { Begin -> Decode (chunks)... -> [End] }... -> destructor
//
// Load, in the model file's order: configuration; WFST mode: the WFST text; grammar mode: the
// dictionary, the triphone map and the grammar (with the keyword list); the acoustic model; the
// feature front end's data (read by the extractor). Besides each section's own checks, the load
// refuses a network that names a network output the acoustic model does not have, and a feature
// type whose frames differ from the acoustic model's input.
//
// Construction, destruction and loading are serialised by a process-wide mutex (they share the
// front end's process-wide state); Decode, Begin and End take no lock: the caller serialises them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "kws/AmMap.h"
#include "kws/DecConfig.h"
#include "kws/DecNet.h"
#include "kws/DecNetWfst.h"
#include "kws/Decoder.h"
#include "kws/DecoderWfst.h"
#include "kws/DnnAcous.h"
#include "kws/FeatureExtract.h"
#include "kws/LogMath.h"
#include "kws/PronDict.h"

namespace kws {

class DecManage {
 public:
  static constexpr int kMatrixRows = 6011;
  static constexpr int kEndPadding = 10;
  // An utterance restarts once this much audio was fed without a hit (30 s).
  static constexpr int64_t kRestartBytes = 960000;
  static constexpr size_t kMaxPath = 1023;

  DecManage();
  ~DecManage();
  DecManage(const DecManage&) = delete;
  DecManage& operator=(const DecManage&) = delete;

  int Init(const char* folder, const char* modelName, const char* keywords);
  // Why the last Init failed, in a few words ("" when it did not).
  const char* Error() const { return m_error.c_str(); }
  // The same from a model file's bytes in memory (folder still holds the grammar's list files).
  int InitBytes(const void* data, size_t size, const char* folder, const char* keywords);
  // 1: a keyword was found in this chunk (later chunks give 0 until Begin); 0: nothing yet; 2
  // (WFST mode): the middle of a keyword was passed; -1: failure.
  int Decode(const unsigned char* pcm, int bytes);
  int Begin();
  // 0 when the utterance was already finished, else the decoder's result count; -1 on failure.
  int End();

  int Mode() const { return m_mode; }
  int FeatureDim() const { return m_featDim; }
  int Frames() const { return m_frames; }
  bool Finished() const { return m_finished; }
  int KeywordLabel() const { return m_wfstDecoder.KeywordLabel(); }
  const Decoder& GrammarDecoder() const { return m_decoder; }
  DnnAcous* Acoustic() const { return m_dnn.get(); }
  const float* const* Matrix() const { return m_matrix; }
  // The loaded networks (for tools and benchmarks that run a decoder of their own).
  DecNet* GrammarNetwork() { return &m_net; }
  const DecNetWfst* WfstNetwork() const { return &m_wfst; }
  const Config& Configuration() const { return m_config; }

 private:
  int Load(ResourceFile* stream, const char* folder, const char* keywords);
  int ExtractFeature(const unsigned char* pcm, int bytes, bool last);
  int DecodeFrames(int from, int to, bool last);
  int TakeResult();
  bool CheckOutputs() const;

  int m_mode = 0;
  std::string m_path;  // of the model file, for the log lines
  std::string m_error;
  Config m_config;
  PronDict m_dict;
  CAMMapping m_map;
  DecNet m_net;
  DecNetWfst m_wfst;
  LogMath m_logMath;
  std::unique_ptr<DnnAcous> m_dnn;
  HSEG_HANDLE m_fe = nullptr;
  int m_featDim = 0;
  float** m_matrix = nullptr;
  int m_rows = kMatrixRows;
  int m_frames = 0;
  Decoder m_decoder;
  DecoderWfst m_wfstDecoder;
  bool m_finished = false;
  int64_t m_fed = 0;
  bool m_dropWarned = false;
  bool m_loaded = false;  // every part loaded; until then every call but the destructor fails
};

}  // namespace kws
