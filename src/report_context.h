// The process-wide texts and numbers that the room and engine quality reports carry: written by
// the facade's Init and SetRegion, read by the report fillers on other threads.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

namespace zorvan {

class ReportContext {
 public:
  static ReportContext& Get();

  struct Texts {
    std::string osDescription;
    std::string networkText;
    std::string bundleId;
    std::string sdkVersion;
    std::string kqosPath;  // folder of the saved QoS records
  };

  void SetTexts(const Texts& texts);
  Texts GetTexts() const;
  void SetRegion(int region) { m_region.store(region); }
  int GetRegion() const { return m_region.load(); }

 private:
  ReportContext() = default;
  mutable std::mutex m_mu;
  Texts m_texts;
  std::atomic<int> m_region{156};
};

}  // namespace zorvan
