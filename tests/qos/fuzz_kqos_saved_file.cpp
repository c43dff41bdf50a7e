// A saved record file of an earlier run, from the records folder to the reporter: the start-up
// report takes it (listing, size checks, the whole read) and hands its bytes to the reporter,
// which sends only bytes that read as one whole package. Whatever the file holds, nothing is read
// past it, the file is gone afterwards, and nothing leaves the process (the reporter's link is
// never connected here).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/kqos_files.h"
#include "src/report_context.h"
#include "src/xb_reporter.h"

namespace {

// The records folder of this run, removed (empty by then) when the run ends.
struct RecordsFolder {
  RecordsFolder() {
    char name[] = "/tmp/nv-fuzz-kqos-XXXXXX";
    const char* made = mkdtemp(name);
    if (made == nullptr) std::abort();
    path = made;
    zorvan::ReportContext::Texts texts;
    texts.kqosPath = path;
    zorvan::ReportContext::Get().SetTexts(texts);
  }
  ~RecordsFolder() { rmdir(path.c_str()); }
  std::string path;
};

const std::string& Folder() {
  static RecordsFolder folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = zorvan::kqos_files::FilePath(Folder(), "Room_fuzz");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  std::vector<zorvan::kqos_files::SavedRecord> taken;
  if (!zorvan::kqos_files::TakeSavedRecords(&taken) || taken.size() > 1) std::abort();
  for (const auto& record : taken) {
    if (record.bytes.size() != size) std::abort();
    XBReporter::GetInstance().ReportGQosBuffer(record.bytes.data(), static_cast<uint32_t>(record.bytes.size()));
  }
  if (access(path.c_str(), F_OK) == 0) std::abort();  // taken once: the file is gone
  return 0;
}
