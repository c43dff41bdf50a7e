// The phrase-text pool and the lists' log lines.
#include "kws/RecogList.h"

#include <cstring>

#include "kws/recog_helpers.h"

namespace kws {

void LogListAllocFailure(const char* what) { RecogLog("List", __LINE__, kRecogError)("%s", what); }

void LogListRemoveMiss() {
  RecogLog("List", __LINE__, kRecogWarn)("don't find the input node in the list, delete fail");
}

const char* MemManage::AddString(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  if (n >= kBlockSize) return nullptr;
  if (m_used + n + 1 >= kBlockSize) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[kBlockSize]());
    if (!block) {
      RecogLog("MemManage", __LINE__, kRecogError)("alloc the dict mem fail");
      return nullptr;
    }
    m_blocks.push_back(std::move(block));
    m_used = 0;
  }
  char* at = m_blocks.back().get() + m_used;
  std::memcpy(at, text, n + 1);
  m_used += n + 1;
  return at;
}

void MemManage::Clear() {
  m_blocks.clear();
  m_used = kBlockSize;
}

}  // namespace kws
