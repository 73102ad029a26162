// The decode state machine, run through both caches that share it.

#include "core/debug_log.h"
#include "provider/standard_map_data_services.h"
#include "render_test_support.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/painter_environment.h"
#include "rendering/reference_image_decode_cache.h"

#include <gtest/gtest.h>

using namespace vel;
using namespace vel::render_test;

namespace {

// Gives the glyph cache the same static interface as the image cache, so one typed suite can run
// on both. The differences it hides are the item type, the asset wrapper around the image and the
// wording of the messages.
struct GlyphCacheAdapter {
    using Cache = GlyphDecodeCache;
    static GlyphData item(const std::string& id, const QByteArray& bytes)
    {
        GlyphData glyph;
        glyph.id = id;
        glyph.alias = "pin";
        glyph.format = "png";
        glyph.bytes = EmbeddedBytes(toStdString(bytes));
        return glyph;
    }
    // A glyph that is not decoded yet has no asset; it is turned into a null image so that tests
    // can check isNull() for both caches.
    static QImage resolve(Cache& cache, const std::string& id, const QByteArray& bytes)
    {
        const GlyphAssetPtr asset = cache.resolve(item(id, bytes));
        return asset ? asset->image : QImage();
    }
    static UiFuture<QImage> ensure(Cache& cache, const std::string& id, const QByteArray& bytes)
    {
        return cache.ensureDecoded(item(id, bytes));
    }
    // The alias and format in this text are those set by item(), so the two have to be changed
    // together.
    static std::string failureLine(const std::string& id, const std::string& error)
    {
        return "GlyphDecodeCache: failed to decode glyph 'pin' (" + id + ", png): " + error;
    }
    static std::string ensureMessage(const std::string& id)
    {
        return "GlyphDecodeCache.ensureDecoded: decode of " + id + " failed, see log above";
    }
};

// The image cache already hands out a QImage, so resolve needs no unwrapping here.
struct ReferenceImageAdapter {
    using Cache = ReferenceImageDecodeCache;
    static ReferenceImageObjectData item(const std::string& id, const QByteArray& bytes)
    {
        ReferenceImageObjectData object;
        object.id = id;
        object.bytes = EmbeddedBytes(toStdString(bytes));
        return object;
    }
    static QImage resolve(Cache& cache, const std::string& id, const QByteArray& bytes)
    {
        return cache.resolve(item(id, bytes));
    }
    static UiFuture<QImage> ensure(Cache& cache, const std::string& id, const QByteArray& bytes)
    {
        return cache.ensureDecoded(item(id, bytes));
    }
    static std::string failureLine(const std::string& id, const std::string& error)
    {
        return "ReferenceImageDecodeCache: failed to decode image " + id + ": " + error;
    }
    static std::string ensureMessage(const std::string& id)
    {
        return "ReferenceImageDecodeCache.ensureDecoded: decode of " + id + " failed, see log above";
    }
};

template <class Adapter>
class DecodeCacheTest : public ::testing::Test {
protected:
    using Cache = typename Adapter::Cache;

    // The image is 8 by 4, not square, so a decoded result with its sides swapped or with a
    // default size would fail the size check.
    DecodeCacheTest()
    {
        QImage image(8, 4, QImage::Format_RGB32);
        image.fill(QColor(200, 30, 40));
        png = encodeImage(image, "png");
        subscription = cache.addListener([this] { ++notifications; });
    }

    QImage resolve(const std::string& id, const QByteArray& bytes) { return Adapter::resolve(cache, id, bytes); }
    UiFuture<QImage> ensure(const std::string& id, const QByteArray& bytes) { return Adapter::ensure(cache, id, bytes); }

    // Member order matters: the cache is built on the harness's tasks, so the harness comes first
    // and is destroyed last, and the subscription comes after the cache and the counter its
    // callback changes, so it goes first.
    UiTaskHarness harness;
    Cache cache{harness.tasks};
    QByteArray png;
    const QByteArray garbage = "definitely not an image";
    int notifications = 0;
    Subscription subscription;
};

using Adapters = ::testing::Types<GlyphCacheAdapter, ReferenceImageAdapter>;
// Every TYPED_TEST below runs once per adapter. Inherited members need this-> there, because the
// base class depends on the type parameter.
TYPED_TEST_SUITE(DecodeCacheTest, Adapters);

TYPED_TEST(DecodeCacheTest, ResolveStartsOneDecodeAndNeverWaits)
{
    EXPECT_TRUE(this->resolve("a", this->png).isNull());
    EXPECT_TRUE(this->cache.isDecoding("a"));
    EXPECT_TRUE(this->resolve("a", this->png).isNull()); // joins, no second decode
    this->harness.drainUiTasks();

    EXPECT_FALSE(this->cache.isDecoding("a"));
    EXPECT_EQ(this->cache.revision(), 1);
    EXPECT_EQ(this->notifications, 1);
    EXPECT_EQ(this->resolve("a", this->png).size(), QSize(8, 4));
    // The resolve just above was answered from the store, so it must not have queued any further
    // work.
    EXPECT_TRUE(this->harness.idle());
}

// A failure changes neither the revision nor the listener count, since there is no new image to
// repaint with. The id is also released from the decoding state, which is what lets a later
// request start again.
TYPED_TEST(DecodeCacheTest, AFailureStoresNothingLogsAndTheNextRequestRetries)
{
    DebugLogCapture log;
    this->resolve("bad", this->garbage);
    this->harness.drainUiTasks();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], TypeParam::failureLine("bad", "Unsupported image format"));
    EXPECT_FALSE(this->cache.contains("bad"));
    EXPECT_FALSE(this->cache.isDecoding("bad"));
    EXPECT_EQ(this->cache.revision(), 0);
    EXPECT_EQ(this->notifications, 0);

    this->resolve("bad", this->garbage);
    EXPECT_TRUE(this->cache.isDecoding("bad"));
    // ensure joins the retry that resolve has just started, so both share one failure: the log
    // grows from one line to two, not three, and the awaited future carries its own message.
    auto awaited = this->ensure("bad", this->garbage);
    this->harness.drainUiTasks();
    EXPECT_EQ(log.lines().size(), 2u); // one decode for both requests, one more line
    EXPECT_EQ(failureOf(awaited), TypeParam::ensureMessage("bad"));
}

// A decode awaited by an export joins the one painting started: one decode, one revision step, and the
// export's image is the one that stays stored.
TYPED_TEST(DecodeCacheTest, EnsureDecodedJoinsTheDecodeInFlight)
{
    this->resolve("a", this->png);
    auto awaited = this->ensure("a", this->png);
    EXPECT_FALSE(awaited.isReady());
    this->harness.drainUiTasks();

    ASSERT_TRUE(awaited.isReady());
    EXPECT_EQ(this->cache.revision(), 1);
    EXPECT_EQ(this->notifications, 1);
    // Copies of a QImage that share their pixels have the same cacheKey, so equal keys show that
    // this is the stored image itself and not a second decode with the same content.
    EXPECT_EQ(awaited.value().cacheKey(), this->resolve("a", this->png).cacheKey());

    // Already stored: answered at once, nothing decoded.
    auto again = this->ensure("a", this->png);
    EXPECT_TRUE(again.isReady());
    EXPECT_EQ(again.value().cacheKey(), awaited.value().cacheKey());
    EXPECT_TRUE(this->harness.idle());
}

TYPED_TEST(DecodeCacheTest, EvictExceptKeepsTheRevisionAndAnInFlightDecodeStillStores)
{
    this->resolve("a", this->png);
    this->resolve("b", this->png);
    this->harness.drainUiTasks();
    // Holds a copy of the image across the eviction below, as a paint in progress would.
    const QImage borrowed = this->resolve("a", this->png);
    // Left undrained on purpose, so that this decode is still in flight when the eviction runs.
    this->resolve("late", this->png);

    // The list names what to keep. An id the cache does not hold is ignored, and "late" is not
    // listed yet its decode is not cancelled.
    this->cache.evictExcept({"b", "unknown"});
    EXPECT_FALSE(this->cache.contains("a"));
    EXPECT_TRUE(this->cache.contains("b"));
    EXPECT_TRUE(this->cache.isDecoding("late"));
    // Two stores, "a" and "b", brought the revision to 2. Evicting adds no step and no
    // notification; the later store of "late" makes it 3.
    EXPECT_EQ(this->cache.revision(), 2);
    EXPECT_EQ(this->notifications, 2);
    EXPECT_EQ(borrowed.size(), QSize(8, 4)); // what a paint holds stays valid

    this->harness.drainUiTasks();
    EXPECT_TRUE(this->cache.contains("late"));
    EXPECT_EQ(this->cache.revision(), 3);

    // An empty keep list clears the whole cache, again without touching the revision.
    this->cache.evictExcept({});
    EXPECT_EQ(this->cache.size(), 0u);
    EXPECT_EQ(this->cache.revision(), 3);
}

} // namespace

// The application's caches hear the document's evictions through the store's hooks once they exist, and are
// emptied by the painter's one reset.
TEST(ProcessDecodeCaches, HearTheStoresEvictionsAndThePaintersReset)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QByteArray png = encodeImage(image, "png");
    GlyphDecodeCache& glyphs = GlyphDecodeCache::instance();
    ReferenceImageDecodeCache& images = ReferenceImageDecodeCache::instance();
    glyphs.resolve(GlyphCacheAdapter::item("hooked glyph", png));
    images.resolve(ReferenceImageAdapter::item("hooked image", png));
    // The process-wide caches do not run on a fixture's harness, so the free drainUiTasks is what
    // finishes their decodes.
    drainUiTasks();
    ASSERT_TRUE(glyphs.contains("hooked glyph"));
    ASSERT_TRUE(images.contains("hooked image"));

    // Each hook reaches its own cache only: this one empties the glyphs and leaves the image in
    // place until the second hook is called.
    DecodeCacheHooks::instance().evictExcept({});
    EXPECT_FALSE(glyphs.contains("hooked glyph"));
    EXPECT_TRUE(images.contains("hooked image"));
    DecodeCacheHooks::instance().evictReferenceImagesExcept({});
    EXPECT_FALSE(images.contains("hooked image"));

    // The painter's one reset drops what they hold, too.
    glyphs.resolve(GlyphCacheAdapter::item("hooked glyph", png));
    images.resolve(ReferenceImageAdapter::item("hooked image", png));
    drainUiTasks();
    resetPainterProcessState();
    EXPECT_EQ(glyphs.size(), 0u);
    EXPECT_EQ(images.size(), 0u);
}
