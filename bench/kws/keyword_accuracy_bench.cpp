// Accuracy of the keyword model made here (tools/kws_train/keywords.bin: "grenade", "regroup",
// "ambush") on held-out speech, beside CMU PocketSphinx with its en-us model in keyphrase search
// (the anchor, linked here only) on the same material in the same run.
//
// The material (tools/kws_train/kws_train.py material; made on first use into the build tree) has
// five families of speakers: espeak-ng in voices and pitches no training utterance has, flite's
// voices (slt, which no model is trained with, and kal, kal16, awb, rms), festival's (the HTS voice
// cmu_us_slt_arctic_hts, which no model is trained with, and kal_diphone, ked_diphone), one
// person's recorded prompts (the two thirds no model is trained with; no keyword), and English with
// an accent (festival's Finnish hy_fi_mv_diphone and Marathi marathi_NSK_diphone voices speaking
// English phones, which no model is trained with); espeak-ng's women's variants that no model is
// trained with (espeak_female); and voices made higher, as women's, teenagers' and children's are:
// the men flite and festival are trained with, saying held-out sentences, moved up 4 and 6
// semitones (shift+4, shift+6: pitch and formants together) or with the formants 1.2 times higher
// at the voice's own pitch (formant1.2). Per family:
// each keyword spoken inside a sentence of held-out words (one file, one utterance) and one-minute
// streams of sentences without a keyword, half of them with a near miss ("regret", "grenadier",
// "ambulance", "group", "bush", "renegade"); every file clean and at 10 dB SNR in babble and in pink
// noise. Both recognisers get the files in 40 ms chunks as the engine feeds them, and start a new
// utterance after each hit. PocketSphinx starts every file from the cepstral mean it settles on
// over the first ten keyword files (or three streams) of its family and condition.
//
// Per family and condition: hits (the file's keyword found), keywords found in place of another,
// false alarms per hour of the family's streams, and the cost in CPU microseconds per 10 ms of
// audio; beside ours, PocketSphinx at the threshold (of those run) whose false alarms per hour are
// nearest ours, then every threshold run; then our hits per voice and per keyword. The figures are
// held out for a family only where the model was trained without it (--label says how it was).
//
//   kws_accuracy_bench [--model FILE] [--label TEXT] [--material DIR] [--families A,B,...]
//                      [--threads N] [--anchor-thresholds A,B,...|none]
#include <fcntl.h>
#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kws/DecManage.h"
#include "platform/sound/wav.h"

namespace {

constexpr int kChunkBytes = 1280;  // 40 ms at 16 kHz, 16-bit

struct Item {
  std::string file, condition, kind, keyword, family, voice;
  double seconds = 0;
};

struct Tally {
  int files = 0, keywordFiles = 0, hits = 0, wrong = 0, falseAlarms = 0;
  double speechSeconds = 0, audioSeconds = 0, cpuUs = 0;
  double FalseAlarmsPerHour() const { return speechSeconds > 0 ? falseAlarms * 3600.0 / speechSeconds : 0.0; }
};

double ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

std::vector<Item> ReadManifest(const std::string& dir, const std::vector<std::string>& families) {
  std::vector<Item> items;
  std::ifstream f(dir + "/manifest.tsv");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream l(line);
    Item it;
    std::string seconds;
    if (std::getline(l, it.file, '\t') && std::getline(l, it.condition, '\t') && std::getline(l, it.kind, '\t') &&
        std::getline(l, it.keyword, '\t') && std::getline(l, seconds, '\t') && std::getline(l, it.family, '\t') &&
        std::getline(l, it.voice, '\t')) {
      if (!families.empty() && std::find(families.begin(), families.end(), it.family) == families.end()) continue;
      it.seconds = std::atof(seconds.c_str());
      it.file = dir + "/" + it.file;
      items.push_back(it);
    }
  }
  return items;
}

// One recogniser, loaded once per worker thread (loading is outside the time measured): Run gives
// the keywords it found in one file (of the family and condition named by Setting), in order, starting a new utterance
// after each hit.
class Recogniser {
 public:
  virtual ~Recogniser() = default;
  virtual bool Loaded() const = 0;
  virtual std::vector<std::string> Run(const std::string& setting, const std::vector<int16_t>& pcm) = 0;
};

class Ours : public Recogniser {
 public:
  Ours(const std::string& folder, const std::string& name) {
    m_loaded = m_m.Init(folder.c_str(), name.c_str(), nullptr) == 0;
  }
  bool Loaded() const override { return m_loaded; }
  std::vector<std::string> Run(const std::string&, const std::vector<int16_t>& pcm) override {
    std::vector<std::string> found;
    if (m_m.Begin() != 0) return {"<model refused>"};
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
    const size_t n = pcm.size() * 2;
    for (size_t at = 0; at + kChunkBytes <= n; at += kChunkBytes) {
      if (m_m.Decode(bytes + at, kChunkBytes) == 1) {
        std::string word = m_m.WfstNetwork()->Graph(m_m.WfstNetwork()->Current()).OutSym(m_m.KeywordLabel());
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        found.push_back(word);
        m_m.Begin();
      }
    }
    return found;
  }

 private:
  kws::DecManage m_m;
  bool m_loaded = false;
};

class Anchor : public Recogniser {
 public:
  using Means = std::map<std::string, std::vector<mfcc_t>>;
  // startMeans: per setting, the cepstral mean each of its files starts from (none: the model's).
  Anchor(const std::string& kwsFile, const Means& startMeans) : m_startMeans(startMeans) {
    const std::string model = POCKETSPHINX_MODEL_DIR "/en-us/en-us";
    const std::string dict = POCKETSPHINX_MODEL_DIR "/en-us/cmudict-en-us.dict";
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.c_str(), "-dict", dict.c_str(), "-kws",
                           kwsFile.c_str(), "-logfn", "/dev/null", nullptr);
    m_ps = m_config ? ps_init(m_config) : nullptr;
    if (m_ps) {
      cmn_t* cmn = ps_get_feat(m_ps)->cmn_struct;
      m_modelMean.resize(cmn->veclen);
      cmn_live_get(cmn, m_modelMean.data());
    }
  }
  ~Anchor() override {
    if (m_ps) ps_free(m_ps);
    if (m_config) cmd_ln_free_r(m_config);
  }
  bool Loaded() const override { return m_ps != nullptr; }
  // Its live cepstral mean moves with everything it hears: each file starts from its setting's, so
  // a file's result does not hang on the files its worker thread took before it.
  std::vector<std::string> Run(const std::string& setting, const std::vector<int16_t>& pcm) override {
    const auto m = m_startMeans.find(setting);
    const bool known = m != m_startMeans.end() && m->second.size() == m_modelMean.size();
    cmn_live_set(ps_get_feat(m_ps)->cmn_struct, known ? m->second.data() : m_modelMean.data());
    std::vector<std::string> found;
    ps_start_utt(m_ps);
    const size_t chunk = kChunkBytes / 2;
    for (size_t at = 0; at + chunk <= pcm.size(); at += chunk) {
      ps_process_raw(m_ps, pcm.data() + at, chunk, FALSE, FALSE);
      int32 score = 0;
      const char* hyp = ps_get_hyp(m_ps, &score);
      if (hyp && *hyp) {
        std::string word(hyp);
        const size_t blank = word.find(' ');
        found.push_back(blank == std::string::npos ? word : word.substr(0, blank));
        ps_end_utt(m_ps);
        ps_start_utt(m_ps);
      }
    }
    ps_end_utt(m_ps);
    return found;
  }
  void Carry(const std::string& setting, const std::vector<mfcc_t>& mean) { m_startMeans[setting] = mean; }
  std::vector<mfcc_t> Mean() const {
    std::vector<mfcc_t> mean(m_modelMean.size());
    cmn_live_get(ps_get_feat(m_ps)->cmn_struct, mean.data());
    return mean;
  }

 private:
  cmd_ln_t* m_config = nullptr;
  ps_decoder_t* m_ps = nullptr;
  Means m_startMeans;
  std::vector<mfcc_t> m_modelMean;
};

std::string Setting(const Item& it) { return it.family + " " + it.condition; }

struct Engine {
  std::string name;
  std::function<Recogniser*()> make;
  std::map<std::string, Tally> bySetting;                   // family and condition
  std::map<std::string, std::map<std::string, Tally>> byVoice;    // condition, then voice
  std::map<std::string, std::map<std::string, Tally>> byKeyword;  // condition, then family and keyword
};

void Score(const Item& it, const std::vector<std::string>& found, Tally* t) {
  ++t->files;
  t->audioSeconds += it.seconds;
  if (it.kind == "keyword") {
    ++t->keywordFiles;
    bool hit = false;
    for (const std::string& w : found) {
      if (w == it.keyword) {
        hit = true;
      } else {
        ++t->wrong;
      }
    }
    t->hits += hit ? 1 : 0;
  } else {
    t->falseAlarms += static_cast<int>(found.size());
    t->speechSeconds += it.seconds;
  }
}

// The recognisers write their own lines to standard output and error: those go to /dev/null, and
// the figures to the returned stream (the standard output as it was).
FILE* QuietRecognisers() {
  std::fflush(stdout);
  std::fflush(stderr);
  const int figures = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  if (figures < 0 || null < 0) return stdout;
  dup2(null, 1);
  dup2(null, 2);
  close(null);
  FILE* out = fdopen(figures, "w");
  return out ? out : stdout;
}

std::vector<double> ParseList(const std::string& s) {
  std::vector<double> v;
  std::istringstream in(s);
  std::string x;
  while (std::getline(in, x, ',')) v.push_back(std::atof(x.c_str()));
  return v;
}

std::vector<std::string> ParseWords(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string x;
  while (std::getline(in, x, ',')) {
    if (!x.empty()) v.push_back(x);
  }
  return v;
}

void PrintRow(FILE* out, const std::string& name, const std::string& setting, const Tally& t) {
  char hits[32], fa[32], rate[16] = "-";
  std::snprintf(hits, sizeof(hits), "%d/%d", t.hits, t.keywordFiles);
  std::snprintf(fa, sizeof(fa), "%d/%.2f", t.falseAlarms, t.speechSeconds / 3600.0);
  if (t.keywordFiles) std::snprintf(rate, sizeof(rate), "%.1f", 100.0 * t.hits / t.keywordFiles);
  std::fprintf(out, "%-30s %-20s %9s %6s %5d %11s %8.2f %8.1f\n", name.c_str(), setting.c_str(),
               t.keywordFiles ? hits : "-", rate, t.wrong, t.speechSeconds > 0 ? fa : "-", t.FalseAlarmsPerHour(),
               t.audioSeconds > 0 ? t.cpuUs / (t.audioSeconds * 100.0) : 0.0);
}

void PrintHeader(FILE* out, const char* first) {
  std::fprintf(out, "%-30s %-20s %9s %6s %5s %11s %8s %8s\n", first, "family cond.", "hits", "hit %", "wrong",
               "FA / hours", "FA per h", "us/10ms");
}

}  // namespace

int main(int argc, char** argv) {
  std::string model = NV_SOURCE_DIR "/tools/kws_train/keywords.bin";
  std::string label = "the shipped model, trained on every family: held out for the recorded prompts, the independent "
                      "voices (flite slt, festival HTS) and espeak-ng's held-out voices only";
  std::string materialDir = NV_BINARY_DIR "/kws_heldout_families";
  std::vector<std::string> families;
  int threads = 4;
  // PocketSphinx's thresholds from where it finds the most (and gives tens of false alarms an hour) to
  // where it gives none, so one of them is near our false alarms in every condition.
  std::vector<double> anchorThresholds = {1e-10, 1e0, 1e10, 1e15, 1e20, 1e25};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--model") {
      model = v;
    } else if (k == "--label") {
      label = v;
    } else if (k == "--material") {
      materialDir = v;
    } else if (k == "--families") {
      families = ParseWords(v);
    } else if (k == "--threads") {
      threads = std::max(1, std::atoi(v.c_str()));
    } else if (k == "--anchor-thresholds") {
      anchorThresholds = v == "none" ? std::vector<double>{} : ParseList(v);
    } else {
      std::fprintf(stderr, "usage: kws_accuracy_bench [--model FILE] [--label TEXT] [--material DIR] "
                           "[--families A,B,...] [--threads N] [--anchor-thresholds A,B,...|none]\n");
      return 2;
    }
  }
  std::vector<Item> items = ReadManifest(materialDir, families);
  if (items.empty()) {
    const std::string cmd = "/usr/bin/python3 " NV_SOURCE_DIR "/tools/kws_train/kws_train.py material --jobs 4 --out '" +
                            materialDir + "'";
    std::printf("making the held-out material: %s\n", cmd.c_str());
    std::fflush(stdout);
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "the material could not be made (espeak-ng, flite, festival and its voices, the "
                           "asterisk prompts, sox, praat, python3-numpy)\n");
      return 1;
    }
    items = ReadManifest(materialDir, families);
  }
  if (items.empty()) {
    std::fprintf(stderr, "no material in %s for the families asked\n", materialDir.c_str());
    return 1;
  }
  FILE* out = QuietRecognisers();
  const size_t slash = model.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : model.substr(0, slash);
  const std::string name = slash == std::string::npos ? model : model.substr(slash + 1);
  err_set_logfp(nullptr);
  std::vector<Engine> engines;
  engines.push_back(Engine{"ours", [folder, name] { return new Ours(folder, name); }, {}, {}, {}});
  Anchor::Means startMeans;
  for (double th : anchorThresholds) {
    char path[256], label[64], title[96];
    std::snprintf(label, sizeof(label), "%.0e", th);
    std::snprintf(path, sizeof(path), "%s/anchor_kws_%s.txt", materialDir.c_str(), label);
    std::ofstream f(path);
    for (const char* w : {"grenade", "regroup", "ambush"}) f << w << " /" << label << "/\n";
    std::snprintf(title, sizeof(title), "psphinx %s", label);
    const std::string kwsFile = path;
    if (startMeans.empty()) {
      // Where PocketSphinx's cepstral mean settles over the first ten keyword files of a family and
      // condition (or its first three streams where it has no keyword), heard in turn from the
      // model's before anything is measured, is where each file of theirs starts: as if it had been
      // listening there for a while.
      Anchor warm(kwsFile, {});
      if (!warm.Loaded()) {
        std::fprintf(out, "pocketsphinx cannot be loaded\n");
        return 1;
      }
      std::map<std::string, bool> withKeywords;
      for (const Item& it : items) withKeywords[Setting(it)] = withKeywords[Setting(it)] || it.kind == "keyword";
      std::map<std::string, int> heard;
      for (const Item& it : items) {
        const std::string s = Setting(it);
        platform::sound::WavClip clip;
        std::string error;
        if ((it.kind == "keyword") != withKeywords[s] || heard[s] >= (withKeywords[s] ? 10 : 3)) continue;
        if (!platform::sound::ReadWavFile(it.file, &clip, &error)) continue;
        warm.Run(s, clip.samples);
        startMeans[s] = warm.Mean();
        warm.Carry(s, startMeans[s]);
        ++heard[s];
      }
    }
    engines.push_back(Engine{title, [kwsFile, startMeans] { return new Anchor(kwsFile, startMeans); }, {}, {}, {}});
  }

  // Every (engine, file) pair is one job; thread i takes jobs i, i + threads, ... in order, each with
  // its own recognisers (loaded one at a time: PocketSphinx's loading is not safe in several threads
  // at once). PocketSphinx carries more than its cepstral mean from one file to the next (its figures
  // in noise moved with the order the files came in): with a fixed share of the jobs, a run gives
  // the same figures as any other with as many threads.
  std::atomic<bool> failed{false};
  std::mutex lock;
  const size_t jobs = engines.size() * items.size();
  auto worker = [&](size_t first) {
    std::vector<std::unique_ptr<Recogniser>> mine(engines.size());
    for (size_t j = first; !failed && j < jobs; j += static_cast<size_t>(threads)) {
      const size_t e = j % engines.size();
      const Item& it = items[j / engines.size()];
      if (!mine[e]) {
        std::lock_guard<std::mutex> g(lock);
        mine[e].reset(engines[e].make());
        if (!mine[e]->Loaded()) {
          std::fprintf(out, "%s cannot be loaded\n", engines[e].name.c_str());
          failed = true;
          break;
        }
      }
      platform::sound::WavClip clip;
      std::string error;
      if (!platform::sound::ReadWavFile(it.file, &clip, &error) || clip.rate != 16000 || clip.channels != 1) {
        std::lock_guard<std::mutex> g(lock);
        std::fprintf(out, "%s: %s\n", it.file.c_str(), error.c_str());
        continue;
      }
      const double t0 = ThreadCpuUs();
      const std::vector<std::string> found = mine[e]->Run(Setting(it), clip.samples);
      const double us = ThreadCpuUs() - t0;
      std::lock_guard<std::mutex> g(lock);
      Engine& en = engines[e];
      Tally& t = en.bySetting[Setting(it)];
      Score(it, found, &t);
      t.cpuUs += us;
      if (it.kind == "keyword") {
        Score(it, found, &en.byVoice[it.condition][it.voice]);
        Score(it, found, &en.byKeyword[it.condition][it.family + " " + it.keyword]);
      } else {
        for (const std::string& w : found) ++en.byKeyword[it.condition][it.family + " " + w].falseAlarms;
      }
    }
    std::lock_guard<std::mutex> g(lock);
    mine.clear();
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(worker, static_cast<size_t>(i));
  for (std::thread& t : pool) t.join();
  if (failed) return 1;

  std::vector<std::string> settings;  // in the manifest's order of families, conditions as listed
  for (const Item& it : items) {
    if (std::find(settings.begin(), settings.end(), Setting(it)) == settings.end()) settings.push_back(Setting(it));
  }
  std::fprintf(out, "\nkeywords grenade, regroup, ambush; %zu files; model %s: %s\n", items.size(), name.c_str(),
               label.c_str());
  std::fprintf(out, "\nours, and PocketSphinx at the threshold whose false alarms per hour are nearest ours\n");
  PrintHeader(out, "recogniser");
  for (const std::string& s : settings) {
    const Tally& ours = engines[0].bySetting[s];
    PrintRow(out, "ours", s, ours);
    const Engine* nearest = nullptr;
    for (size_t e = 1; e < engines.size(); ++e) {
      const double d = std::abs(engines[e].bySetting[s].FalseAlarmsPerHour() - ours.FalseAlarmsPerHour());
      if (!nearest || d < std::abs(nearest->bySetting.at(s).FalseAlarmsPerHour() - ours.FalseAlarmsPerHour())) {
        nearest = &engines[e];
      }
    }
    if (nearest) PrintRow(out, nearest->name, s, nearest->bySetting.at(s));
  }
  if (engines.size() > 1) {
    std::fprintf(out, "\nPocketSphinx at every threshold run\n");
    PrintHeader(out, "recogniser");
    for (size_t e = 1; e < engines.size(); ++e) {
      for (const std::string& s : settings) PrintRow(out, engines[e].name, s, engines[e].bySetting[s]);
    }
  }
  std::vector<std::string> conditions;
  for (const Item& it : items) {
    if (std::find(conditions.begin(), conditions.end(), it.condition) == conditions.end()) {
      conditions.push_back(it.condition);
    }
  }
  // Hits per voice and per keyword; per keyword also the false alarms it gave in its family's streams.
  for (const auto* table : {&engines[0].byVoice, &engines[0].byKeyword}) {
    if (table->empty()) continue;
    const bool perKeyword = table == &engines[0].byKeyword;
    std::fprintf(out, "\nours, hits per %s:\n%-40s", perKeyword ? "keyword (and its false alarms)" : "voice", "");
    for (const std::string& c : conditions) std::fprintf(out, " %12s%s", c.c_str(), perKeyword ? "       " : "");
    std::fprintf(out, "\n");
    for (const auto& row : table->begin()->second) {
      std::fprintf(out, "%-40s", row.first.c_str());
      for (const std::string& c : conditions) {
        Tally t;
        const auto at = table->find(c);
        if (at != table->end() && at->second.count(row.first)) t = at->second.at(row.first);
        char cell[32] = "-";
        if (t.keywordFiles) {
          std::snprintf(cell, sizeof(cell), "%5.1f%% of %d", 100.0 * t.hits / t.keywordFiles, t.keywordFiles);
        }
        std::fprintf(out, " %12s", cell);
        if (perKeyword) std::fprintf(out, " %3d FA", t.falseAlarms);
      }
      std::fprintf(out, "\n");
    }
  }
  std::fprintf(out, "(FA per hour: false alarms / hours of the family's speech without a keyword; us/10 ms: CPU time "
                    "per 10 ms of audio, %d threads)\n", threads);
  std::fflush(out);
  return 0;
}
