/*
 * Copies the report texts whole under a mutex, so no reader sees a mix.
 */
#include "src/report_context.h"

namespace zorvan {

// Never destroyed, so threads may use it during exit.
ReportContext& ReportContext::Get() {
  static ReportContext* context = new ReportContext();
  return *context;
}

void ReportContext::SetTexts(const Texts& texts) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_texts = texts;
}

ReportContext::Texts ReportContext::GetTexts() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_texts;
}

}  // namespace zorvan
