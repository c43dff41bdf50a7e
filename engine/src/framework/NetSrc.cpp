/*
 * Passes data and commands straight through to the matching output, unchanged.
 */
#include "engine/src/framework/NetSrc.h"

namespace ZorvanKiv {

int NetSrc::Process(CDatBuf* buf) {
  Output(kOutputData, 0, buf);
  return 0;
}

int NetSrc::DoCmd(CDatBuf* buf) {
  Output(kOutputCmd, 0, buf);
  return 0;
}

}  // namespace ZorvanKiv
