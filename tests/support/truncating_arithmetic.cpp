// Every test program runs with the player's run-time rounding, as the player does after its banner.
#include <gtest/gtest.h>

#include "framework/numeric.h"

namespace {

class TruncatingArithmetic : public ::testing::Environment {
public:
    void SetUp() override { synth::useTruncatingArithmetic(); }
};

const auto* const truncatingArithmetic = ::testing::AddGlobalTestEnvironment(new TruncatingArithmetic);

} // namespace
