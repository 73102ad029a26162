#include "utils/save_file_codec.h"

#include "json/write.h"
#include "utils/gzip.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace vel {

namespace {

// Compresses text pieces on a worker thread while the caller writes the next ones, so a save costs
// little more than the compression alone. Started only once the text outgrows one piece.
class CompressionPipeline {
public:
    ~CompressionPipeline() { stop(); }

    // Hands a full piece over and leaves an empty buffer in its place to write the next one into.
    void push(std::string& piece)
    {
        if (!worker_.joinable())
            worker_ = std::thread([this] { work(); });
        std::unique_lock lock(mutex_);
        spaceFree_.wait(lock, [this] { return pending_.size() < kMaxPending || failure_; });
        if (failure_)
            std::rethrow_exception(failure_);
        pending_.emplace_back();
        pending_.back().swap(piece);
        workReady_.notify_one();
        if (!spare_.empty()) {
            piece.swap(spare_.back());
            spare_.pop_back();
        }
        piece.clear();
    }

    // Compresses the last piece and gives the whole stream.
    std::string finish(std::string last)
    {
        if (!worker_.joinable()) {
            GzipCompressor inline_;
            inline_.add(last);
            return inline_.finish();
        }
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(last));
            done_ = true;
        }
        workReady_.notify_one();
        worker_.join();
        if (failure_)
            std::rethrow_exception(failure_);
        return std::move(result_);
    }

private:
    static constexpr std::size_t kMaxPending = 4;

    void work()
    {
        try {
            GzipCompressor gz;
            for (;;) {
                std::string piece;
                {
                    std::unique_lock lock(mutex_);
                    workReady_.wait(lock, [this] { return !pending_.empty() || done_ || cancelled_; });
                    if (cancelled_)
                        return;
                    if (pending_.empty())
                        break;
                    piece = std::move(pending_.front());
                    pending_.pop_front();
                }
                gz.add(piece);
                {
                    std::lock_guard lock(mutex_);
                    spare_.push_back(std::move(piece));
                }
                spaceFree_.notify_one();
            }
            result_ = gz.finish();
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            spaceFree_.notify_one();
        }
    }

    // Ends the worker early (the writer failed).
    void stop()
    {
        if (!worker_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        workReady_.notify_one();
        worker_.join();
    }

    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable spaceFree_;
    std::deque<std::string> pending_;
    std::vector<std::string> spare_;
    bool done_ = false;
    bool cancelled_ = false;
    std::exception_ptr failure_;
    std::string result_;
    std::thread worker_;
};

} // namespace

std::string SaveFileCodec::encodeJson(const json::Value& envelope)
{
    constexpr std::size_t kPieceSize = 256 * 1024;
    CompressionPipeline pipeline;
    std::string text;
    text.reserve(kPieceSize + kPieceSize / 4);
    json::writeInPieces(text, envelope, kPieceSize, [&pipeline](std::string& piece) { pipeline.push(piece); });
    return pipeline.finish(std::move(text));
}

std::string SaveFileCodec::decodeToJsonString(std::string_view bytes)
{
    std::string text = hasGzipMagic(bytes) ? gzipDecompress(bytes) : std::string(bytes);
    if (!isValidUtf8(text))
        throw SaveFileCodecError("Map file is not valid UTF-8");
    return text;
}

bool isValidUtf8(std::string_view text) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs are the common case.
        while (i + 8 <= n) {
            std::uint64_t chunk;
            __builtin_memcpy(&chunk, s + i, 8);
            if (chunk & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // overlong
            else if (c == 0xED)
                hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += len;
    }
    return true;
}

} // namespace vel
