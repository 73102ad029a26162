/*
 * Keeps one program-wide pointer to a measurer it does not own. While none is installed, callers
 * get an object that throws on use, so programTextMeasurer has a valid reference to return in
 * either case.
 */
#include "scripting/text_measurer.h"

#include <atomic>
#include <stdexcept>

namespace vel {

namespace {

class NoTextMeasurer final : public TextMeasurer {
public:
    MeasuredText measureText(std::string_view, std::string_view, double, double) override
    {
        throw std::runtime_error("measureText can't measure: no fonts are available");
    }
};

std::atomic<TextMeasurer*> installedMeasurer{nullptr};

} // namespace

TextMeasurer& programTextMeasurer()
{
    static NoTextMeasurer none;
    // Pairs with the release store below: a thread that sees the pointer also sees the measurer as
    // it was when installed.
    TextMeasurer* measurer = installedMeasurer.load(std::memory_order_acquire);
    return measurer ? *measurer : none;
}

void setProgramTextMeasurer(TextMeasurer* measurer)
{
    installedMeasurer.store(measurer, std::memory_order_release);
}

} // namespace vel
