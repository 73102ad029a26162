// The text inputs' two hot paths. Opening a select of 2,000 fonts builds only the rows in view, whatever
// the list's length. A scrub delta on one numeric field of a 200-row property page rewrites that field's
// text and repaints it, and lays nothing out: the counter shows the layout requests each delta caused.

#include "provider/app_color_scheme.h"
#include "strale_ui/platform/cursor_lock.h"
#include "strale_ui/select.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "support/gui_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QScrollArea>

#include <memory>

using namespace vel;

namespace {

std::unique_ptr<StraleApp> makeApp()
{
    auto app = std::make_unique<StraleApp>(
        std::make_shared<const ThemeData>(scheme(AppColorScheme::zinc, false), Density::compact()));
    app->resize(1000, 800);
    return app;
}

// Counts the layout requests delivered while alive.
class LayoutCounter : public QObject {
public:
    // A filter on the application object sees events bound for any widget in its thread, so no
    // widget has to be watched by itself. Both ends need qApp to exist.
    LayoutCounter() { qApp->installEventFilter(this); }
    ~LayoutCounter() override { qApp->removeEventFilter(this); }
    long long count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        // Returning false passes the event on, so the counted layouts still take place.
        return false;
    }
};

void BM_OpenSelectOf2000Fonts(benchmark::State& state)
{
    auto app = makeApp();
    auto* page = new QWidget;
    app->setPage(page);
    std::vector<std::pair<QVariant, QString>> fonts;
    for (int i = 0; i < 2000; ++i)
        fonts.emplace_back(i, QStringLiteral("Font family %1").arg(i));
    auto items = SelectItemList::of(std::move(fonts));
    // The popup factory captures the item list by value, so it doesn't depend on the local
    // variable.
    auto* select = new Select([](const QVariant& v) { return new TextLabel(QStringLiteral("Font family %1").arg(v.toInt())); },
                              [items] { return new SelectPopup(items); }, page);
    select->setValue(1000);
    select->setGeometry(20, 20, 220, 23);
    app->show();
    // Handles the events left by showing the window, so the first timed opening doesn't pay for
    // them.
    QCoreApplication::processEvents();
    int built = 0;
    for (auto _ : state) {
        select->open();
        // No event loop runs between iterations, so the popup's posted layout requests are
        // delivered here, inside the timing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        built = select->popup()->builtRows();
        state.PauseTiming();
        select->close();
        // Destroys objects queued by deleteLater now; otherwise they could pile up from one
        // opening to the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["rows_built"] = built;
}
BENCHMARK(BM_OpenSelectOf2000Fonts)->Unit(benchmark::kMillisecond);

void BM_ScrubDeltaOnAPropertyPage(benchmark::State& state)
{
    // The fake backend stands in for the real cursor lock, and the loop feeds the movement in
    // through CursorLock::deliver.
    auto previous = CursorLock::setBackend(std::make_shared<FakeCursorLockBackend>());
    auto app = makeApp();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    app->setPage(scroll);
    auto* column = new QWidget;
    auto* rows = new QVBoxLayout(column);
    std::vector<TextField*> fields;
    for (int i = 0; i < 200; ++i) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 2, 8, 2);
        line->addWidget(new TextLabel(QStringLiteral("Property %1").arg(i)));
        auto* field = new TextField(QStringLiteral("12.0"));
        field->setFeatures({std::make_shared<ScrubFeature>(0.1, 1, [](const QString&) {})});
        line->addWidget(field, 1);
        rows->addWidget(row);
        fields.push_back(field);
    }
    scroll->setWidget(column);
    app->show();
    QCoreApplication::processEvents();
    TextField* target = fields[3];
    // The press and the 10-pixel move come before the loop, so each delta meets a drag already
    // under way.
    target->scrubPointerDown({10, 10});
    target->scrubPointerMove({20, 10});
    // Drained before the counter exists, so layouts from building the page and starting the drag
    // aren't counted.
    QCoreApplication::processEvents();
    LayoutCounter layouts;
    long long deltas = 0;
    for (auto _ : state) {
        CursorLock::deliver(1.0, 0.0);
        // The filter counts a request only on delivery, so posted ones are sent within the delta
        // that caused them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        ++deltas;
    }
    // An average: 5 requests over 1,000 deltas give 0.005.
    state.counters["layout_requests_per_delta"] = deltas ? double(layouts.count) / double(deltas) : 0.0;
    // The drag ends while the fake backend it began with is still installed; only then does the
    // previous one return.
    target->scrubPointerUp();
    CursorLock::setBackend(previous);
}
BENCHMARK(BM_ScrubDeltaOnAPropertyPage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return vel::bench::runWidgetBenchmarks(argc, argv);
}
