#include "strale_ui/theme/kit_fonts.h"

#include <gtest/gtest.h>

namespace {

// The program loads the kit's fonts at start; so do the kit's tests.
class KitFontsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { vel::loadKitFonts(); }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new KitFontsEnvironment);

} // namespace
