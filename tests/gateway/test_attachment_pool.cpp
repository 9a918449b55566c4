#include "AttachmentPool.h"

#include "dataaccess/FbError.h"
#include "dataaccess/FbStatement.h"
#include "dataaccess/FbTransaction.h"

#include "support/FirebirdServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace zabros::test {

namespace {

class AttachmentPoolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        FirebirdServer &fb = FirebirdServer::shared();
        s_database = new std::string(fb.createDatabase(false));
        fb.createUser("POOL_USER", "first");
    }
    static void TearDownTestSuite()
    {
        delete s_database;
        s_database = nullptr;
    }
    static const std::string &database() { return *s_database; }
    static const std::string &sysdba() { return FirebirdServer::shared().sysdbaPassword(); }

    static std::string *s_database;
};

std::string *AttachmentPoolTest::s_database = nullptr;

/// Proves the attachment is live by running a statement on it.
void touch(FbAttachment &attachment)
{
    FbTransaction tr(attachment);
    FbStatement st(attachment);
    st.prepare(tr, "SELECT 1 FROM RDB$DATABASE");
    EXPECT_EQ(st.query(tr).rows.size(), 1u);
    tr.commit();
}

} // namespace

TEST_F(AttachmentPoolTest, ReusesAnAttachmentOnlyWithTheSamePassword)
{
    AttachmentPool pool(std::chrono::seconds(60), 8);
    { auto lease = pool.acquire("BASE", database(), "SYSDBA", sysdba()); touch(lease.attachment()); }
    { auto lease = pool.acquire("base", database(), "SYSDBA", sysdba()); touch(lease.attachment()); }
    EXPECT_EQ(pool.attachCount(), 1u);
    EXPECT_EQ(pool.idleCount(), 1u);

    // Another password never gets the pooled attachment: Firebird decides.
    EXPECT_THROW(pool.acquire("BASE", database(), "SYSDBA", sysdba() + "x"), FbError);
    EXPECT_THROW(pool.acquire("BASE", database(), "SYSDBA", ""), FbError);
    EXPECT_EQ(pool.idleCount(), 1u);

    // Another user or database name is another key.
    { auto lease = pool.acquire("BASE", database(), "POOL_USER", "first"); touch(lease.attachment()); }
    { auto lease = pool.acquire("OTHER", database(), "SYSDBA", sysdba()); touch(lease.attachment()); }
    EXPECT_EQ(pool.attachCount(), 3u);
    EXPECT_EQ(pool.idleCount(), 3u);
}

TEST_F(AttachmentPoolTest, AChangedPasswordOpensANewAttachment)
{
    FirebirdServer &fb = FirebirdServer::shared();
    fb.createUser("POOL_CHANGE", "old");
    AttachmentPool pool(std::chrono::seconds(60), 8);
    { auto lease = pool.acquire("BASE", database(), "POOL_CHANGE", "old"); }
    fb.createUser("POOL_CHANGE", "new");
    { auto lease = pool.acquire("BASE", database(), "POOL_CHANGE", "new"); touch(lease.attachment()); }
    EXPECT_EQ(pool.attachCount(), 2u);
    EXPECT_EQ(pool.idleCount(), 2u);
}

TEST_F(AttachmentPoolTest, ConcurrentLeasesGetTheirOwnAttachments)
{
    AttachmentPool pool(std::chrono::seconds(60), 8);
    {
        auto a = pool.acquire("BASE", database(), "SYSDBA", sysdba());
        auto b = pool.acquire("BASE", database(), "SYSDBA", sysdba());
        EXPECT_NE(&a.attachment(), &b.attachment());
        touch(a.attachment());
        touch(b.attachment());
    }
    EXPECT_EQ(pool.attachCount(), 2u);
    EXPECT_EQ(pool.idleCount(), 2u);
}

TEST_F(AttachmentPoolTest, KeepsAtMostMaxIdle)
{
    AttachmentPool pool(std::chrono::seconds(60), 2);
    {
        std::vector<AttachmentPool::Lease> leases;
        for (int i = 0; i < 4; ++i)
            leases.push_back(pool.acquire("BASE", database(), "SYSDBA", sysdba()));
    }
    EXPECT_EQ(pool.idleCount(), 2u);
}

TEST_F(AttachmentPoolTest, ClosesIdleAttachmentsAfterTheTimeout)
{
    AttachmentPool pool(std::chrono::seconds(30), 8);
    { auto lease = pool.acquire("BASE", database(), "SYSDBA", sysdba()); }
    const auto now = AttachmentPool::Clock::now();
    pool.closeIdle(now);
    EXPECT_EQ(pool.idleCount(), 1u);
    pool.closeIdle(now + std::chrono::seconds(31));
    EXPECT_EQ(pool.idleCount(), 0u);
    { auto lease = pool.acquire("BASE", database(), "SYSDBA", sysdba()); touch(lease.attachment()); }
    EXPECT_EQ(pool.attachCount(), 2u);
}

/// Asks again until `done` holds, at most a minute (a bound for a broken
/// build, not a time waited for).
bool eventually(const std::function<bool()> &done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(AttachmentPoolTest, DiscardedAttachmentIsClosedForRealAndCountedUntilThen)
{
    FirebirdServer &fb = FirebirdServer::shared();
    fb.createUser("POOL_DISCARD", "gone");
    AttachmentPool pool(std::chrono::seconds(60), 8);
    {
        auto lease = pool.acquire("BASE", database(), "POOL_DISCARD", "gone");
        // Left with a transaction open and a cancel pending, as a cancelled
        // request leaves it.
        FbTransaction open(lease.attachment());
        ISC_STATUS_ARRAY status;
        fb_cancel_operation(status, lease.attachment().handle(), fb_cancel_raise);
        open.abandon();
        EXPECT_EQ(fb.activityOf(database(), "POOL_DISCARD").attachments, 1);
        lease.discard();
    }
    EXPECT_EQ(pool.idleCount(), 0u);
    EXPECT_TRUE(eventually([&] { return pool.openCount() == 0 && pool.closingCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return fb.activityOf(database(), "POOL_DISCARD").attachments == 0; }));
}

TEST_F(AttachmentPoolTest, RetireAllClosesTheIdleAndThoseLentOutAsTheyComeBack)
{
    FirebirdServer &fb = FirebirdServer::shared();
    fb.createUser("POOL_RETIRE", "old");
    AttachmentPool pool(std::chrono::seconds(60), 8);
    { auto idle = pool.acquire("BASE", database(), "POOL_RETIRE", "old"); }
    std::optional<AttachmentPool::Lease> lent(pool.acquire("BASE", database(), "POOL_RETIRE", "old"));
    EXPECT_EQ(pool.idleCount(), 0u);
    { auto second = pool.acquire("BASE", database(), "POOL_RETIRE", "old"); } // back idle
    EXPECT_EQ(pool.idleCount(), 1u);

    pool.retireAll();
    EXPECT_EQ(pool.idleCount(), 0u);
    touch(lent->attachment()); // a lent one serves its request to the end
    lent.reset();
    EXPECT_EQ(pool.idleCount(), 0u);
    EXPECT_TRUE(eventually([&] { return fb.activityOf(database(), "POOL_RETIRE").attachments == 0; }));
    EXPECT_EQ(pool.openCount(), 0u);

    // Later ones are pooled as before.
    { auto fresh = pool.acquire("BASE", database(), "POOL_RETIRE", "old"); }
    EXPECT_EQ(pool.idleCount(), 1u);
}

TEST_F(AttachmentPoolTest, ARequestWaitsOnlyForAnAttachmentOnItsWayBackThatNoneClaimed)
{
    using namespace std::chrono;
    AttachmentPool pool(seconds(60), 8);
    auto waitedFor = [&](milliseconds wait) {
        const auto start = steady_clock::now();
        std::optional<AttachmentPool::Lease> got = pool.takeIdle("BASE", "SYSDBA", sysdba(), wait);
        return std::make_pair(got.has_value(), duration_cast<milliseconds>(steady_clock::now() - start));
    };

    // The waits allowed are a minute: a call that should not wait ends long
    // before half of it, however loaded the machine.
    constexpr auto kWait = minutes(1);
    constexpr auto kAtOnce = seconds(30);

    // Lent out and busy: nothing to wait for.
    std::optional<AttachmentPool::Lease> busy(pool.acquire("BASE", database(), "SYSDBA", sysdba()));
    EXPECT_FALSE(pool.returning("BASE", "SYSDBA", sysdba()));
    auto [none, quick] = waitedFor(kWait);
    EXPECT_FALSE(none);
    EXPECT_LT(quick, kAtOnce);

    // On its way back: the request waits and gets it.
    busy->returning();
    EXPECT_TRUE(pool.returning("base", "SYSDBA", sysdba()));
    EXPECT_FALSE(pool.returning("BASE", "SYSDBA", sysdba() + "x")); // a guess waits for nothing
    EXPECT_FALSE(pool.takeIdle("BASE", "SYSDBA", sysdba() + "x", kWait));
    // The lease ends once the request is waiting for it (it is then no
    // longer one that none claimed).
    std::thread giver([&] {
        while (pool.returning("BASE", "SYSDBA", sysdba()))
            std::this_thread::sleep_for(milliseconds(1));
        busy.reset();
    });
    auto [got, waited] = waitedFor(kWait);
    giver.join();
    EXPECT_TRUE(got);
    EXPECT_LT(waited, kAtOnce);
    EXPECT_EQ(pool.attachCount(), 1u);

    // One on its way back and one request waiting for it: a second request
    // does not wait too.
    busy.emplace(pool.acquire("BASE", database(), "SYSDBA", sysdba()));
    busy->returning();
    std::thread first([&] { EXPECT_TRUE(waitedFor(kWait).first); });
    while (pool.returning("BASE", "SYSDBA", sysdba()))
        std::this_thread::sleep_for(milliseconds(1));
    auto [second, soon] = waitedFor(kWait);
    EXPECT_FALSE(second);
    EXPECT_LT(soon, kAtOnce);
    busy.reset();
    first.join();
    EXPECT_EQ(pool.attachCount(), 1u);
}

TEST(AttachmentPool, TellsALostConnectionFromAFailedStatement)
{
    EXPECT_TRUE(AttachmentPool::connectionLost(FbError("lost", -902, isc_network_error)));
    EXPECT_TRUE(AttachmentPool::connectionLost(FbError("shut", -902, isc_att_shutdown)));
    EXPECT_FALSE(AttachmentPool::connectionLost(FbError("table", -204, isc_dsql_relation_err)));
    EXPECT_FALSE(AttachmentPool::connectionLost(FbError("login", -902, isc_login)));
}

} // namespace zabros::test

namespace zabros::test {

// Without MaxAttachments the cap follows the machine: the smaller of an
// eighth of the free memory and a quarter of the open-file limit, within
// its bounds, so that a chain's logins fit without a hand-set number.
TEST(AttachmentPool, DerivesItsCapFromMemoryAndDescriptors)
{
    constexpr std::uint64_t GiB = 1ull << 30;
    const struct {
        std::uint64_t memory, descriptors;
        std::size_t cap;
    } cases[] = {
        {16 * GiB, 1u << 20, 1024},    // memory decides: 2 GiB for 2 MiB each
        {16 * GiB, 2000, 500},         // descriptors decide
        {64 * GiB, 1u << 20, 4096},
        {1 * GiB, 1024, 64},           // never below 64
        {0, 1024, 64},
        {1024 * GiB, 1u << 30, 8192},  // nor above 8192
    };
    for (const auto &c : cases)
        EXPECT_EQ(AttachmentPool::derivedMaxIdle(c.memory, c.descriptors), c.cap)
            << c.memory << " bytes, " << c.descriptors << " descriptors";
    const std::size_t here = AttachmentPool::derivedMaxIdle();
    EXPECT_GE(here, AttachmentPool::kMinDerivedIdle);
    EXPECT_LE(here, AttachmentPool::kMaxDerivedIdle);
}

} // namespace zabros::test
