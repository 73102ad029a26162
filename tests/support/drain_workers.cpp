// The renderer's workers (a watermark stamp, a picture tile, a decoded image) draw with the application's
// fonts and paint engine. A test process that ends while one still runs would tear the application down
// under it: every test binary of the renderer and the pages lets them finish first.

#include "rendering/canvas/ui_tasks.h"

#include <gtest/gtest.h>

namespace {

class DrainRendererWorkers : public ::testing::Environment {
public:
    void TearDown() override { vel::drainUiTasks(); }
};

[[maybe_unused]] const ::testing::Environment* const drainRendererWorkers =
    ::testing::AddGlobalTestEnvironment(new DrainRendererWorkers);

} // namespace
