// A voice-processor buffer pool installed as the process-wide one for a test's lifetime (its
// report lines at destruction are swallowed). Buffers a test keeps in members must be dropped
// before TearDown.
#pragma once
#include <gtest/gtest.h>

#include "aec/vp_buffer.h"

class VPPooledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = new VPBufferPool(10);
    VPBufferPool::SetGlobal(pool);
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    delete pool;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, VPBufferPool::Global());
  }
  static VPFloatBuffer Filled(int n, float v) {
    VPFloatBuffer b(n);
    for (int i = 0; i < n; ++i) b[i] = v;
    return b;
  }
  VPBufferPool* pool = nullptr;
};
