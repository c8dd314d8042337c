// A probe region, reserved before each test and released after it.
#ifndef TESTS_REGION_TEST_H
#define TESTS_REGION_TEST_H

#include <gtest/gtest.h>

#include "probe/probe_region.h"

class RegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Region = ReserveProbeRegion();
    ASSERT_NE(Region.Base, nullptr);
  }
  // A test that has released the region itself sets Base to null.
  void TearDown() override {
    if (Region.Base != nullptr) ReleaseProbeRegion(Region);
  }
  ProbeRegion Region = {};
};

#endif
