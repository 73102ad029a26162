/*
 * Implements JSON values as trees in which scalars sit in the Value itself and strings, arrays and
 * objects are reference-counted nodes shared between Values. Nodes come either one by one from the
 * Value constructors or packed into blocks by a NodeArena, and the offset stored in each node
 * tells dispose() which way to free it. The last release() of a node leads through destroy(),
 * which passes long arrays to a worker thread and takes everything else apart on the spot,
 * children included. The contents of a node stay fixed once it is shared, so its hash and key
 * index can be filled in lazily by whichever thread asks first. Changes go through ObjectBuilder,
 * which copies the member list and builds a new object around the same child nodes.
 */
#include "json/value.h"

#include "json/dispose_aside.h"
#include "json/node_arena.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <thread>
#include <unordered_map>

namespace vel::json {

namespace detail {

// Objects with more members than this get a lazily built hash index for lookups.
constexpr std::size_t kIndexThreshold = 12;

// The views point at the characters of the members' keys, so an index must not outlive the members
// of its node. The numbers are positions in members().
struct ObjectIndex {
    std::unordered_map<std::string_view, std::uint32_t> positions;
};

// There is no virtual destructor: a node must be destroyed as its concrete type, which
// destroyHere() picks from `type`. The count starts at 1 for the Value that takes the new node
// over, so wrapping a new node must not add another.
struct Node {
    std::atomic<std::uint32_t> refs{1};
    Type type;
    // Nodes in an arena block: distance back to the block start in 8-byte units; 0 for nodes of their own.
    std::uint16_t blockOffset = 0;
    // 0 means not computed yet; Value::hash() stores 1 in place of a computed 0.
    mutable std::atomic<std::uint64_t> hash{0};
    explicit Node(Type t) : type(t) {}
};

struct StringNode : Node {
    std::string text;
    explicit StringNode(std::string s) : Node(Type::String), text(std::move(s)) {}
    explicit StringNode(std::string_view s) : Node(Type::String), text(s) {}
};

struct ArrayNode : Node {
    Array items;
    explicit ArrayNode(Array a) : Node(Type::Array), items(std::move(a)) {}
};

// The members follow the node in the same allocation.
struct ObjectNode : Node {
    // Narrowed from a size_t: make() refuses lists too long for it, and an object placed in an
    // arena block is bounded far lower by the block's size.
    std::uint32_t count;
    // Null until the first lookup in a large object; owned by the node from then on.
    mutable std::atomic<ObjectIndex*> index{nullptr};

    // `storage` holds bytesFor(members.size()) bytes; the members are moved in.
    static ObjectNode* construct(void* storage, std::vector<Member>&& members)
    {
        auto* node = new (storage) ObjectNode(static_cast<std::uint32_t>(members.size()));
        Member* out = node->begin();
        for (Member& m : members)
            new (out++) Member(std::move(m));
        return node;
    }
    static std::size_t bytesFor(std::size_t count) { return sizeof(ObjectNode) + count * sizeof(Member); }
    // One of its own, outside any arena.
    static ObjectNode* make(std::vector<Member> members)
    {
        if (members.size() > UINT32_MAX)
            throw std::length_error("JSON object has too many members");
        void* storage = ::operator new(bytesFor(members.size()));
        return construct(storage, std::move(members));
    }
    // The storage came raw from make() and is longer than the node type, so the destructor and the
    // release of the memory are separate steps instead of a delete expression.
    static void free(ObjectNode* node) noexcept
    {
        node->~ObjectNode();
        ::operator delete(static_cast<void*>(node));
    }

    ~ObjectNode()
    {
        // The index goes first, while the keys its views point at still exist. The members were
        // placed by hand and so are destroyed by hand, which may drop the last reference to their
        // values and recurse into destroy().
        delete index.load(std::memory_order_acquire);
        for (Member& m : std::span<Member>(begin(), count))
            m.~Member();
    }

    Member* begin() noexcept { return reinterpret_cast<Member*>(this + 1); }
    std::span<const Member> members() const noexcept { return {reinterpret_cast<const Member*>(this + 1), count}; }

    // Several threads may find no index and build one each; the exchange lets one of them win.
    // emplace() keeps the first position of a repeated key, which is also the member a linear scan
    // would find.
    const ObjectIndex& ensureIndex() const
    {
        ObjectIndex* existing = index.load(std::memory_order_acquire);
        if (existing)
            return *existing;
        auto* built = new ObjectIndex;
        const std::span<const Member> m = members();
        built->positions.reserve(m.size());
        for (std::uint32_t i = 0; i < m.size(); ++i)
            built->positions.emplace(m[i].key, i);
        // On failure the exchange has loaded the winner's pointer into `existing`, so the loser
        // deletes its own index and uses that one.
        if (index.compare_exchange_strong(existing, built, std::memory_order_acq_rel))
            return *built;
        delete built;
        return *existing;
    }

private:
    explicit ObjectNode(std::uint32_t n) : Node(Type::Object), count(n) {}
};
// The members start right behind the node, so its size must leave them aligned.
static_assert(sizeof(ObjectNode) % alignof(Member) == 0);

// Freed once its last node has died and the arena that filled it has moved on; until then `live`
// holds kArenaOpen less the nodes the arena handed out, plus the nodes still alive.
struct ArenaBlock {
    std::atomic<std::uint32_t> live;
};

constexpr std::size_t kArenaBlockSize = 32 << 10;
constexpr std::size_t kArenaMinBlockSize = 1 << 10;
// Far more than the nodes a 32 KiB block can hold, so deaths alone cannot bring `live` to 0 while
// the arena is still filling the block.
constexpr std::uint32_t kArenaOpen = 1u << 30;
// As the first node starts 8 bytes in, its offset is 1 unit; no arena node can have the offset 0
// that marks a node of its own.
constexpr std::size_t kArenaHeader = 8;
// Shared strings: a direct-mapped table of recent short texts, for documents where sharing pays.
constexpr std::size_t kInternSlots = 1024;
constexpr std::size_t kInternMaxLength = 32;
// For a smaller size hint no table is made and each string gets its own node.
constexpr std::size_t kInternMinDocument = 4096;
static_assert(sizeof(ArenaBlock) <= kArenaHeader);
static_assert(kArenaBlockSize / 8 <= 0xFFFF, "block offsets must fit their field");

static void freeBlock(ArenaBlock* block) noexcept
{
    block->~ArenaBlock();
    ::operator delete(static_cast<void*>(block));
}

// Deaths of arena nodes not yet taken off their block's count. Freeing a tree disposes of runs of
// nodes from the same block; counting them here makes that one atomic update per run, not per node.
// Flushed when the outermost destroy() returns, so a block is never freed late for long.
struct PendingDeaths {
    ArenaBlock* block = nullptr;
    std::uint32_t count = 0;
    std::uint32_t depth = 0;
};
// One per thread, so the counting needs no atomics; only flush() touches the shared count.
thread_local PendingDeaths pendingDeaths;

// fetch_sub returns the count before the subtraction: when that equals p.count, these were the
// last nodes and the arena has let go of the block too. Until then the unflushed deaths still
// count as alive, which keeps the block from being freed under them.
static void flush(PendingDeaths& p) noexcept
{
    if (p.block && p.block->live.fetch_sub(p.count, std::memory_order_acq_rel) == p.count)
        freeBlock(p.block);
    p.block = nullptr;
    p.count = 0;
}

template <class T> static void dispose(T* node) noexcept
{
    if (node->blockOffset == 0) {
        if constexpr (std::is_same_v<T, ObjectNode>)
            ObjectNode::free(node);
        else
            delete node;
        return;
    }
    // The offset must be read before the destructor ends the node. An offset of 6, for example,
    // puts the block's start 48 bytes before the node.
    auto* block = reinterpret_cast<ArenaBlock*>(reinterpret_cast<char*>(node) - std::size_t{node->blockOffset} * 8);
    node->~T();
    // Looked at only after the destructor: destroying the children may have disposed of nodes in
    // other blocks and changed p.block meanwhile. This node's own death is not counted yet, so its
    // block is still there.
    PendingDeaths& p = pendingDeaths;
    if (p.block != block) {
        flush(p);
        p.block = block;
    }
    ++p.count;
}

static void destroyHere(Node* node) noexcept;

// Arrays this long are taken apart on a worker thread: letting go of a whole-document capture of a big map
// would otherwise cost the thread that drops it a reference count (mostly a cache miss) per item.
constexpr std::size_t kDisposeAsideItems = 4096;

// One detached worker, started on first use, takes apart what the other threads hand it: nodes
// without references left, and held pointers of any type. Both lists and both flags are guarded by
// mutex_.
class AsideDisposer {
public:
    // Never destroyed: arrays may still be dropped while the process ends.
    static AsideDisposer& instance()
    {
        static AsideDisposer* disposer = new AsideDisposer;
        return *disposer;
    }
    // Lets destroy() take nested long arrays apart in place on the worker instead of queueing them
    // again.
    static bool onWorker() noexcept { return worker; }

    // False when the node must be destroyed by the caller (no worker could be had).
    bool take(Node* node) noexcept
    {
        // started_ is set only after the thread has been created, so when that fails a later call
        // tries again. The thread can use `this` for as long as it runs because the instance is
        // not destroyed.
        try {
            std::lock_guard lock(mutex_);
            queue_.push_back(node);
            if (!started_) {
                std::thread([this] { run(); }).detach();
                started_ = true;
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!queue_.empty() && queue_.back() == node)
                queue_.pop_back();
            return false;
        }
        wake_.notify_one();
        return true;
    }

    // Left with the caller when no worker could be had.
    void takeHeld(std::shared_ptr<const void>& held) noexcept
    {
        try {
            std::lock_guard lock(mutex_);
            held_.push_back(held);
            if (!started_) {
                std::thread([this] { run(); }).detach();
                started_ = true;
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!held_.empty() && held_.back() == held)
                held_.pop_back();
            return;
        }
        // The caller's reference is let go only once the queue has a copy; after a failure above,
        // `held` is left as it was.
        held.reset();
        wake_.notify_one();
    }

    // Empty lists are not enough: run() empties them before it begins destroying, so busy_ covers
    // the batch in hand. Returns at once when nothing was ever queued.
    void settle()
    {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [this] { return queue_.empty() && held_.empty() && !busy_; });
    }

private:
    void run()
    {
        // Set before the first batch, as destroying a node asks onWorker() about the arrays inside
        // it.
        worker = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty() || !held_.empty(); });
            std::vector<Node*> batch;
            // Takes the whole list in one swap, so that the destruction, which may be long, runs
            // without the lock and other threads can go on queueing.
            batch.swap(queue_);
            std::vector<std::shared_ptr<const void>> held;
            held.swap(held_);
            busy_ = true;
            lock.unlock();
            for (Node* node : batch)
                destroyHere(node);
            // Cleared before busy_ is reset, so that settle() also waits for whatever these
            // pointers were keeping alive.
            held.clear();
            lock.lock();
            busy_ = false;
            if (queue_.empty() && held_.empty())
                settled_.notify_all();
        }
    }

    static thread_local bool worker;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::vector<Node*> queue_;
    std::vector<std::shared_ptr<const void>> held_;
    bool started_ = false;
    bool busy_ = false;
};

thread_local bool AsideDisposer::worker = false;

// An array of 4096 items or more goes to the worker, one of 4095 is destroyed here. If the worker
// cannot be had, or this is the worker, the long array is destroyed here as well.
static void destroy(Node* node) noexcept
{
    if (node->type == Type::Array && static_cast<ArrayNode*>(node)->items.size() >= kDisposeAsideItems
        && !AsideDisposer::onWorker() && AsideDisposer::instance().take(node))
        return;
    destroyHere(node);
}

static void destroyHere(Node* node) noexcept
{
    PendingDeaths& p = pendingDeaths;
    // Children released by the destructors come back here through destroy(), one level deeper.
    // Only the outermost call flushes, so a run of deaths in one block spans the whole subtree.
    ++p.depth;
    switch (node->type) {
    case Type::String: dispose(static_cast<StringNode*>(node)); break;
    case Type::Array: dispose(static_cast<ArrayNode*>(node)); break;
    case Type::Object: dispose(static_cast<ObjectNode*>(node)); break;
    default: dispose(node); break;
    }
    if (--p.depth == 0)
        flush(p);
}

// The first block is half the hint rounded to whole KiB: a hint of 5000 gives 2500, plus 1023 is
// 3523, cut down to 3072 bytes. A hint of 0 is raised to 1 KiB, and hints from 64 KiB on get the
// full 32 KiB.
NodeArena::NodeArena(std::size_t sizeHint)
    : blockSize_(std::clamp((sizeHint / 2 + 1023) & ~std::size_t{1023}, kArenaMinBlockSize, kArenaBlockSize))
{
    if (sizeHint >= kInternMinDocument)
        strings_ = std::make_unique<InternSlot[]>(kInternSlots);
}

NodeArena::~NodeArena() { seal(); }

// Closes the current block to new nodes; the nodes in it live on without the arena. Calling it
// with no block open does nothing.
void NodeArena::seal() noexcept
{
    if (!block_)
        return;
    // From here on `live` counts the nodes alive; a block whose nodes all died already goes now.
    const std::uint32_t unused = kArenaOpen - allocated_;
    // With three nodes handed out and one dead, `live` stands at kArenaOpen - 1; taking off
    // kArenaOpen - 3 leaves 2, the nodes alive. If all three had died, it would leave 0 and the
    // block would be freed here.
    if (block_->live.fetch_sub(unused, std::memory_order_acq_rel) == unused)
        freeBlock(block_);
    block_ = nullptr;
    next_ = end_ = nullptr;
}

// Gives room without claiming it: the caller advances next_ and allocated_ after construction, so
// a constructor that throws leaves the arena as it was. `size` must fit an empty block; object()
// and objectFrom() send bigger ones elsewhere. The tail of the old block stays unused.
char* NodeArena::reserve(std::size_t size)
{
    if (static_cast<std::size_t>(end_ - next_) < size) {
        seal();
        char* raw = static_cast<char*>(::operator new(blockSize_));
        block_ = new (raw) ArenaBlock{kArenaOpen};
        next_ = raw + kArenaHeader;
        end_ = raw + blockSize_;
        allocated_ = 0;
        // Documents big enough to fill a block get full-size ones from now on.
        blockSize_ = kArenaBlockSize;
    }
    return next_;
}

template <class T, class... Args> Value NodeArena::make(Args&&... args)
{
    // Rounded up to 8 bytes so that the next node stays aligned and its distance from the block's
    // start is a whole number of units: 44 bytes would take 48.
    constexpr std::size_t size = (sizeof(T) + 7) & ~std::size_t{7};
    char* at = reserve(size);
    T* node = new (at) T(std::forward<Args>(args)...);
    node->blockOffset = static_cast<std::uint16_t>((at - reinterpret_cast<char*>(block_)) / 8);
    next_ = at + size;
    ++allocated_;
    return Value(node, node->type);
}

// Reads 8 bytes at a time through memcpy, as the text may start at any address. The length goes
// into the seed because the last bytes are padded with zeros: without it a text and the same text
// with a zero byte added could hash alike.
static std::uint64_t internHash(std::string_view text) noexcept
{
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t h = n * 0x9E3779B97F4A7C15ull;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    for (std::size_t k = 0; i + k < n; ++k)
        tail |= std::uint64_t{static_cast<unsigned char>(p[i + k])} << (8 * k);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    // Brings the high bits down, since the callers pick a table slot by the low bits alone.
    return h ^ (h >> 32);
}

// Keys of this length or less are shared, as long as the process has fewer than kSharedKeyLimit of them
// (a file can hold any number of distinct keys, and shared keys live as long as the process).
constexpr std::size_t kSharedKeyMaxLength = 48;
constexpr std::size_t kSharedKeyLimit = std::size_t{1} << 16;
constexpr std::size_t kRecentKeySlots = 256;

const KeyChars emptyKeyChars{0, true};

// The characters follow the header in one allocation, with no terminator. `plain` stays true only
// if no byte is a control character, a quote, a backslash or outside ASCII, that is, if JSON can
// write the key without escapes.
static KeyChars* makeKeyChars(std::string_view text)
{
    if (text.size() > UINT32_MAX)
        throw std::length_error("JSON key is too long");
    bool plain = true;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == '"' || u == '\\' || u >= 0x80)
            plain = false;
    }
    void* raw = ::operator new(sizeof(KeyChars) + text.size());
    auto* chars = new (raw) KeyChars{static_cast<std::uint32_t>(text.size()), plain};
    if (!text.empty())
        std::memcpy(reinterpret_cast<char*>(chars + 1), text.data(), text.size());
    return chars;
}

// Entries are not removed or freed, which is what lets keys and the per-thread tables hold bare
// pointers to them without counting.
class SharedKeys {
public:
    // Never destroyed: keys may be used while the process ends.
    static SharedKeys& instance()
    {
        static SharedKeys* keys = new SharedKeys;
        return *keys;
    }

    // Null when the table is full.
    const KeyChars* find(std::string_view text)
    {
        std::lock_guard lock(mutex_);
        if (const auto it = keys_.find(text); it != keys_.end())
            return it->second;
        // A full table still finds the keys it has; only new ones are turned away, and Key then
        // makes a copy of its own.
        if (keys_.size() >= kSharedKeyLimit)
            return nullptr;
        const KeyChars* made = makeKeyChars(text);
        // The view must be of the stored copy: the caller's text may be gone by the next lookup.
        keys_.emplace(std::string_view(made->text(), made->size), made);
        return made;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string_view, const KeyChars*> keys_;
};

// The keys this thread used lately, so that reading a document takes the table's lock once per distinct key.
struct RecentKey {
    std::uint64_t hash = 0;
    const KeyChars* chars = nullptr;
};
// Direct-mapped by the low 8 bits of the hash; a key that falls on a taken slot replaces the one
// there.
thread_local RecentKey recentKeys[kRecentKeySlots];

static const KeyChars* sharedKey(std::string_view text)
{
    const std::uint64_t hash = internHash(text);
    RecentKey& slot = recentKeys[hash & (kRecentKeySlots - 1)];
    // Equal hashes do not prove equal texts, so size and bytes are compared as well.
    if (slot.chars && slot.hash == hash && slot.chars->size == text.size()
        && std::memcmp(slot.chars->text(), text.data(), text.size()) == 0)
        return slot.chars;
    const KeyChars* found = SharedKeys::instance().find(text);
    // A refusal is not remembered, so a key the full table turned away asks the table again each
    // time.
    if (found)
        slot = {hash, found};
    return found;
}

Value NodeArena::string(std::string_view text)
{
    if (text.size() > kInternMaxLength || !strings_)
        return make<StringNode>(text);
    const std::uint64_t hash = internHash(text);
    // The hash is kept in the table so that a miss does not touch the (likely cold) node.
    InternSlot& slot = strings_[hash & (kInternSlots - 1)];
    // The text is compared even when the hashes agree, since different texts can share a hash. The
    // new Value takes over the reference added here.
    if (slot.hash == hash && slot.node && slot.node->text == text) {
        slot.node->refs.fetch_add(1, std::memory_order_relaxed);
        return Value(slot.node, Type::String);
    }
    Value made = make<StringNode>(text);
    // No reference is counted for the table, so a string in it must stay alive for as long as the
    // arena may hand it out again; forgetStrings() has to come before such strings are let go.
    slot = {static_cast<StringNode*>(made.node_), hash};
    return made;
}

void NodeArena::forgetStrings() noexcept
{
    if (strings_)
        std::fill_n(strings_.get(), kInternSlots, InternSlot{});
}

Value NodeArena::array(Array items) { return make<ArrayNode>(std::move(items)); }
// Takes the members as they are: repeated keys are not looked for here, unlike in Value::object().
Value NodeArena::object(std::vector<Member> members)
{
    const std::size_t size = (ObjectNode::bytesFor(members.size()) + 7) & ~std::size_t{7};
    // An object too big for the next block gets room of its own.
    if (size > static_cast<std::size_t>(end_ - next_) && size > blockSize_ - kArenaHeader)
        return Value(ObjectNode::make(std::move(members)), Type::Object);
    char* at = reserve(size);
    ObjectNode* node = ObjectNode::construct(at, std::move(members));
    node->blockOffset = static_cast<std::uint16_t>((at - reinterpret_cast<char*>(block_)) / 8);
    next_ = at + size;
    ++allocated_;
    return Value(node, Type::Object);
}

// Does what object() does but leaves the caller's vector empty with its storage, so that one
// vector can collect the members of many objects. The oversized case moves the members into a
// temporary vector for the same reason.
Value NodeArena::objectFrom(std::vector<Member>& members)
{
    const std::size_t size = (ObjectNode::bytesFor(members.size()) + 7) & ~std::size_t{7};
    if (size > static_cast<std::size_t>(end_ - next_) && size > blockSize_ - kArenaHeader) {
        Value value(ObjectNode::make(std::vector<Member>(std::make_move_iterator(members.begin()),
                                                         std::make_move_iterator(members.end()))),
                    Type::Object);
        members.clear();
        return value;
    }
    char* at = reserve(size);
    // Only the members are moved out; the vector keeps its storage.
    ObjectNode* node = ObjectNode::construct(at, std::move(members));
    members.clear();
    node->blockOffset = static_cast<std::uint16_t>((at - reinterpret_cast<char*>(block_)) / 8);
    next_ = at + size;
    ++allocated_;
    return Value(node, Type::Object);
}

} // namespace detail

void settleDisposals() { detail::AsideDisposer::instance().settle(); }

void disposeAside(std::shared_ptr<const void> held) noexcept { detail::AsideDisposer::instance().takeHeld(held); }

// Short keys point into the shared table and long ones, or those the table refused, own a copy;
// the kOwned bit added to the pointer tells the two apart. An empty text keeps what the default
// constructor set.
Key::Key(std::string_view text) : Key()
{
    if (text.empty())
        return;
    if (text.size() <= detail::kSharedKeyMaxLength) {
        if (const detail::KeyChars* shared = detail::sharedKey(text)) {
            bits_ = reinterpret_cast<std::uintptr_t>(shared);
            return;
        }
    }
    bits_ = reinterpret_cast<std::uintptr_t>(detail::makeKeyChars(text)) | kOwned;
}

// Owned characters carry no reference count, so each owning key needs a block of its own to free.
std::uintptr_t Key::copyOwned(const detail::KeyChars* chars)
{
    return reinterpret_cast<std::uintptr_t>(detail::makeKeyChars({chars->text(), chars->size})) | kOwned;
}

void Key::freeOwned() noexcept { ::operator delete(const_cast<detail::KeyChars*>(chars())); }

using detail::ArrayNode;
using detail::ObjectNode;
using detail::StringNode;

namespace {

// The types whose payload is a node pointer; for the others there is no reference to count.
bool isHeap(Type t) noexcept { return t == Type::String || t == Type::Array || t == Type::Object; }

// These three casts check nothing: the caller must have tested the type first.
const StringNode* str(detail::Node* n) { return static_cast<const StringNode*>(n); }
const ArrayNode* arr(detail::Node* n) { return static_cast<const ArrayNode*>(n); }
const ObjectNode* obj(detail::Node* n) { return static_cast<const ObjectNode*>(n); }

const char* typeName(Type t)
{
    switch (t) {
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::Double: return "double";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
    }
    return "?";
}

[[noreturn]] void typeError(const char* wanted, Type actual)
{
    throw TypeError(std::string("JSON value is ") + typeName(actual) + ", expected " + wanted);
}

// Keeps the first position of a repeated key and its last value.
std::vector<Member> dedupe(std::vector<Member> members)
{
    const std::size_t n = members.size();
    bool duplicates = false;
    // Up to 12 members are compared pair by pair, at most 66 comparisons, without allocating
    // anything.
    if (n <= detail::kIndexThreshold) {
        for (std::size_t i = 1; i < n && !duplicates; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (members[i].key == members[j].key) {
                    duplicates = true;
                    break;
                }
    } else {
        std::unordered_map<std::string_view, std::size_t> seen;
        seen.reserve(n);
        for (std::size_t i = 0; i < n && !duplicates; ++i)
            duplicates = !seen.emplace(members[i].key, i).second;
    }
    if (!duplicates)
        return members;
    std::vector<Member> out;
    out.reserve(n);
    // The views stay valid: a key's characters do not move with the key.
    std::unordered_map<std::string_view, std::size_t> position;
    for (auto& m : members) {
        auto it = position.find(m.key);
        if (it != position.end()) {
            // From a:1, b:2, a:3 the second `a` finds position 0 and overwrites the value there,
            // giving a:3, b:2.
            out[it->second].value = std::move(m.value);
        } else {
            position.emplace(m.key, out.size());
            out.push_back(std::move(m));
        }
    }
    return out;
}

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// The result depends on the order of the calls, so that arrays with the same items in another
// order normally hash apart.
std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

std::uint64_t hashBytes(std::string_view s)
{
    std::uint64_t h = kFnvOffset;
    for (unsigned char c : s) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

} // namespace

Value::Value(std::string s) : type_(Type::String) { node_ = new StringNode(std::move(s)); }
Value::Value(std::string_view s) : Value(std::string(s)) {}
Value::Value(const char* s) : Value(std::string(s)) {}
Value::Value(Array items) : type_(Type::Array) { node_ = new ArrayNode(std::move(items)); }

Value Value::object(std::vector<Member> members)
{
    return Value(ObjectNode::make(dedupe(std::move(members))), Type::Object);
}

// The caller answers for the keys being unique. A repeated one would stay in the object, and
// find() would give its first value.
Value Value::objectWithUniqueKeys(std::vector<Member> members)
{
    return Value(ObjectNode::make(std::move(members)), Type::Object);
}

// Relaxed is enough: the caller already holds a reference, so the node cannot die meanwhile.
void Value::retain() const noexcept { node_->refs.fetch_add(1, std::memory_order_relaxed); }

Value& Value::operator=(const Value& other) noexcept
{
    if (this != &other) {
        if (isHeap(other.type_))
            other.node_->refs.fetch_add(1, std::memory_order_relaxed);
        release();
        type_ = other.type_;
        // The payload fields share their storage, so copying int_ carries over whichever of them
        // is in use, the node pointer included.
        int_ = other.int_;
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
    if (this != &other) {
        release();
        type_ = other.type_;
        int_ = other.int_;
        // The reference moved over with the payload; were `other` left as it was, its destructor
        // would drop the same reference again.
        other.type_ = Type::Null;
        other.node_ = nullptr;
    }
    return *this;
}

void Value::release() noexcept
{
    // A sole owner cannot race with a copy (copying needs a reference), so it skips the atomic decrement.
    if (isHeap(type_)
        && (node_->refs.load(std::memory_order_acquire) == 1
            || node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1))
        detail::destroy(node_);
    // Null from here on, so a second release() finds nothing to drop.
    type_ = Type::Null;
    node_ = nullptr;
}

bool Value::asBool() const
{
    if (type_ != Type::Bool)
        typeError("bool", type_);
    return bool_;
}

// A double is refused even when its value is whole: 3.0 throws here, while asDouble() accepts an
// int.
std::int64_t Value::asInt() const
{
    if (type_ != Type::Int)
        typeError("int", type_);
    return int_;
}

double Value::asDouble() const
{
    if (type_ == Type::Double)
        return double_;
    // Integers beyond 2^53 in magnitude may be rounded here.
    if (type_ == Type::Int)
        return static_cast<double>(int_);
    typeError("number", type_);
}

// The reference points into the node and is good only while some Value still holds that node; the
// same goes for asArray() and members().
const std::string& Value::asString() const
{
    if (type_ != Type::String)
        typeError("string", type_);
    return str(node_)->text;
}

const Array& Value::asArray() const
{
    if (type_ != Type::Array)
        typeError("array", type_);
    return arr(node_)->items;
}

std::span<const Member> Value::members() const
{
    if (type_ != Type::Object)
        typeError("object", type_);
    return obj(node_)->members();
}

std::size_t Value::size() const noexcept
{
    if (type_ == Type::Array)
        return arr(node_)->items.size();
    if (type_ == Type::Object)
        return obj(node_)->count;
    return 0;
}

// The pointer given back points into the object's node. Up to 12 members are scanned in order;
// from 13 on the hash index is used.
const Value* Value::find(std::string_view key) const noexcept
{
    if (type_ != Type::Object)
        return nullptr;
    const ObjectNode* o = obj(node_);
    const std::span<const Member> members = o->members();
    if (members.size() <= detail::kIndexThreshold) {
        for (const Member& m : members)
            if (m.key == key)
                return &m.value;
        return nullptr;
    }
    // Building the index allocates and may throw, which this noexcept function must not pass on;
    // the scan below then gives the same answer more slowly.
    try {
        const auto& index = o->ensureIndex();
        auto it = index.positions.find(key);
        return it == index.positions.end() ? nullptr : &members[it->second].value;
    } catch (...) {
        for (const Member& m : members)
            if (m.key == key)
                return &m.value;
        return nullptr;
    }
}

const Value& Value::nullValue() noexcept
{
    static const Value null{};
    return null;
}

// A missing key, or a value that is no object, gives the shared null, so lookups can be chained:
// in v["a"]["b"] the second simply finds nothing when "a" is absent.
const Value& Value::operator[](std::string_view key) const noexcept
{
    const Value* v = find(key);
    return v ? *v : nullValue();
}

const Value& Value::at(std::size_t index) const noexcept
{
    if (type_ != Type::Array || index >= arr(node_)->items.size())
        return nullValue();
    return arr(node_)->items[index];
}

bool operator==(const Value& a, const Value& b) noexcept
{
    // Numbers are not converted: the int 1 and the double 1.0 are different values.
    if (a.type_ != b.type_)
        return false;
    switch (a.type_) {
    case Type::Null: return true;
    case Type::Bool: return a.bool_ == b.bool_;
    case Type::Int: return a.int_ == b.int_;
    // Compares bits, as hash() does: 0.0 and -0.0 differ, and a NaN equals one with the same bits.
    case Type::Double: return std::memcmp(&a.double_, &b.double_, sizeof(double)) == 0;
    default: break;
    }
    if (a.node_ == b.node_)
        return true;
    const std::uint64_t ha = a.node_->hash.load(std::memory_order_relaxed);
    const std::uint64_t hb = b.node_->hash.load(std::memory_order_relaxed);
    // Only hashes computed earlier are used, none is computed here. Different hashes prove the
    // values different; equal ones prove nothing, so the contents are compared.
    if (ha != 0 && hb != 0 && ha != hb)
        return false;
    switch (a.type_) {
    case Type::String: return str(a.node_)->text == str(b.node_)->text;
    case Type::Array: return arr(a.node_)->items == arr(b.node_)->items;
    // Members are compared by position: the same members in another order make a different object,
    // in line with hash(), which also depends on order.
    case Type::Object: {
        const std::span<const Member> ma = obj(a.node_)->members();
        const std::span<const Member> mb = obj(b.node_)->members();
        if (ma.size() != mb.size())
            return false;
        for (std::size_t i = 0; i < ma.size(); ++i)
            if (ma[i].key != mb[i].key || !(ma[i].value == mb[i].value))
                return false;
        return true;
    }
    default: return false;
    }
}

std::uint64_t Value::hash() const noexcept
{
    switch (type_) {
    case Type::Null: return 0x6e756c6cull;
    case Type::Bool: return bool_ ? 0x74727565ull : 0x66616c73ull;
    case Type::Int: return mix(0x1111, static_cast<std::uint64_t>(int_));
    case Type::Double: {
        std::uint64_t bits;
        std::memcpy(&bits, &double_, sizeof bits);
        return mix(0x2222, bits);
    }
    default: break;
    }
    std::uint64_t cached = node_->hash.load(std::memory_order_relaxed);
    if (cached != 0)
        return cached;
    std::uint64_t h = 0;
    switch (type_) {
    case Type::String: h = mix(0x3333, hashBytes(str(node_)->text)); break;
    case Type::Array:
        h = 0x4444;
        // Each string, array or object below caches its own hash on the way, so a later value
        // sharing those nodes does not walk them again.
        for (const Value& v : arr(node_)->items)
            h = mix(h, v.hash());
        break;
    case Type::Object:
        h = 0x5555;
        for (const Member& m : obj(node_)->members())
            h = mix(mix(h, hashBytes(m.key)), m.value.hash());
        break;
    default: break;
    }
    if (h == 0)
        h = 1;
    // Threads that get here together compute the same number from the same contents, so it does
    // not matter whose store stays.
    node_->hash.store(h, std::memory_order_relaxed);
    return h;
}

// Leaves this value alone and returns a new object, copying the member list but sharing the child
// nodes. A value that is no object counts as an empty one, so the result then has this member
// only.
Value Value::with(std::string_view key, Value value) const
{
    return ObjectBuilder(*this).set(key, std::move(value)).build();
}

Value Value::without(std::string_view key) const
{
    return ObjectBuilder(*this).remove(key).build();
}

ObjectBuilder::ObjectBuilder(const Value& start)
{
    if (start.isObject()) {
        const std::span<const Member> members = start.members();
        members_.assign(members.begin(), members.end());
    }
}

// Replaces the value in place, so the key keeps its position. Every call scans the members, which
// makes building a large object this way quadratic; add() does not scan.
ObjectBuilder& ObjectBuilder::set(std::string_view key, Value value)
{
    for (Member& m : members_)
        if (m.key == key) {
            m.value = std::move(value);
            return *this;
        }
    members_.push_back({Key(key), std::move(value)});
    return *this;
}

// Does not look for the key: repeats are settled by build(), which keeps the first position and
// the last value.
ObjectBuilder& ObjectBuilder::add(std::string key, Value value)
{
    members_.push_back({std::move(key), std::move(value)});
    return *this;
}

// Takes out every member with this key, including repeats left by add().
ObjectBuilder& ObjectBuilder::remove(std::string_view key)
{
    members_.erase(std::remove_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; }),
        members_.end());
    return *this;
}

bool ObjectBuilder::has(std::string_view key) const
{
    return std::any_of(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; });
}

// Moves the members out, so the builder is empty afterwards and a second build() gives an empty
// object.
Value ObjectBuilder::build()
{
    return Value::object(std::move(members_));
}

} // namespace vel::json
