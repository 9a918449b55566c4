#include "AttachQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zabros::test {

namespace {

using namespace std::chrono_literals;

/// What happened to the requests of a test, in order: "B1 ran",
/// "A2 full", "X expired"; and gates that hold a thread until opened.
class Events
{
public:
    void add(const std::string &event)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(event);
        }
        m_changed.notify_all();
    }
    /// Waits until `count` events have happened (a minute at most).
    std::vector<std::string> first(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, 60s, [&] { return m_events.size() >= count; });
        return m_events;
    }
    void open(const std::string &gate)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_open.push_back(gate);
        }
        m_changed.notify_all();
    }
    void waitOpen(const std::string &gate)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return std::find(m_open.begin(), m_open.end(), gate) != m_open.end(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<std::string> m_open;
};

/// Posts request `name` of `client`: it records that it ran (after waiting
/// for its gate, when it has one) or why it was dropped.
void post(AttachQueue &queue, Events &events, const std::string &client, const std::string &name,
          const std::string &gate = {}, bool known = false)
{
    queue.post(
        client,
        [&events, name, gate] {
            events.add(name + " ran");
            if (!gate.empty()) {
                events.waitOpen(gate);
                events.add(name + " ended");
            }
        },
        [&events, name](AttachQueue::Drop drop) {
            events.add(name + (drop == AttachQueue::Drop::Full      ? " full"
                               : drop == AttachQueue::Drop::Expired ? " expired"
                                                                    : " stopped"));
        },
        known);
}

AttachQueue::Settings oneThread(std::size_t maxQueued = 100)
{
    AttachQueue::Settings s;
    s.threads = 1;
    s.maxQueued = maxQueued;
    s.wait = 600s;
    return s;
}

} // namespace

TEST(AttachQueue, AClientWhoseLoginsFailWaitsBehindTheOthers)
{
    Events events;
    AttachQueue queue(oneThread());
    post(queue, events, "flood", "F1", "go");
    ASSERT_EQ(events.first(1).back(), "F1 ran");
    queue.loginRefused("flood");
    // The flood came first; the others' requests still go before it.
    post(queue, events, "flood", "F2");
    post(queue, events, "flood", "F3");
    post(queue, events, "ana", "A1");
    post(queue, events, "bruno", "B1");
    post(queue, events, "flood", "F4");
    events.open("go");
    const std::vector<std::string> order = events.first(7);
    EXPECT_EQ(order, (std::vector<std::string>{"F1 ran", "F1 ended", "A1 ran", "B1 ran", "F2 ran", "F3 ran",
                                                "F4 ran"}));
    EXPECT_EQ(queue.refusals("flood"), 1u);
    EXPECT_EQ(queue.refusals("ana"), 0u);
}

TEST(AttachQueue, ClientsInTheSameStandingTakeTurns)
{
    Events events;
    AttachQueue queue(oneThread());
    post(queue, events, "busy", "X1", "go");
    ASSERT_EQ(events.first(1).back(), "X1 ran");
    post(queue, events, "busy", "X2");
    post(queue, events, "busy", "X3");
    post(queue, events, "other", "Y1");
    events.open("go");
    // X was served last, so Y goes first, then X in the order it asked.
    EXPECT_EQ(events.first(5), (std::vector<std::string>{"X1 ran", "X1 ended", "Y1 ran", "X2 ran", "X3 ran"}));
}

TEST(AttachQueue, AFailingClientHoldsAtMostItsShareOfTheThreads)
{
    Events events;
    AttachQueue::Settings s = oneThread();
    s.threads = 4;
    s.suspectShare = 1;
    s.unknownShare = 4; // not what this test is about
    AttachQueue queue(s);
    queue.loginRefused("flood");
    post(queue, events, "flood", "F1", "f1");
    ASSERT_EQ(events.first(1).back(), "F1 ran");
    post(queue, events, "flood", "F2", "f2");
    // Three threads stay free for the others, while F2 waits for F1's end.
    post(queue, events, "ana", "A1", "a");
    post(queue, events, "bruno", "B1", "b");
    post(queue, events, "carla", "C1", "c");
    std::vector<std::string> seen = events.first(4);
    std::sort(seen.begin() + 1, seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"F1 ran", "A1 ran", "B1 ran", "C1 ran"}));
    events.open("f1");
    seen = events.first(6);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 4, seen.end()), (std::vector<std::string>{"F1 ended", "F2 ran"}));
    for (const char *gate : {"f2", "a", "b", "c"})
        events.open(gate);
    events.first(10);
}

TEST(AttachQueue, LoginsNotKnownHoldAtMostTheirShareOfTheThreads)
{
    // Each from a client never seen, none with a refused login: only the
    // share tells them apart from the known.
    Events events;
    AttachQueue::Settings s = oneThread();
    s.threads = 4;
    AttachQueue queue(s); // the share: half the threads
    post(queue, events, "10.0.0.1", "N1", "n1");
    post(queue, events, "10.0.0.2", "N2", "n2");
    std::vector<std::string> seen = events.first(2);
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen, (std::vector<std::string>{"N1 ran", "N2 ran"}));
    post(queue, events, "10.0.0.3", "N3", "n3");
    post(queue, events, "10.0.0.4", "N4", "n4");
    // Two threads are free, and the known logins find them.
    post(queue, events, "10.0.0.5", "K1", "k1", true);
    post(queue, events, "10.0.0.6", "K2", "k2", true);
    seen = events.first(4);
    std::sort(seen.begin() + 2, seen.end());
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()), (std::vector<std::string>{"K1 ran", "K2 ran"}));
    EXPECT_EQ(queue.queued(), 2u);
    // One ends: the next not known takes its place.
    events.open("n1");
    seen = events.first(6);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 4, seen.end()), (std::vector<std::string>{"N1 ended", "N3 ran"}));
    for (const char *gate : {"n2", "n3", "n4", "k1", "k2"})
        events.open(gate);
    events.first(12);
}

TEST(AttachQueue, AFullQueueRefusesTheWorstPlacedClient)
{
    // One thread held, two places in the queue; "flood" has a refused login.
    const struct {
        const char *client;
        const char *name;
        std::vector<std::string> dropped; ///< what is refused as it is posted
    } steps[] = {
        {"flood", "F1", {}},
        {"flood", "F2", {}},
        {"ana", "A1", {"F2 full"}},    // the newest of the worst placed makes room
        {"flood", "F3", {"F3 full"}},  // a client is never refused in favour of itself
        {"bruno", "B1", {"F1 full"}},
        {"carla", "C1", {"C1 full"}},  // ana and bruno stand as carla does: no room
    };
    Events events;
    AttachQueue queue(oneThread(2));
    post(queue, events, "hold", "H", "go");
    ASSERT_EQ(events.first(1).back(), "H ran");
    queue.loginRefused("flood");
    std::size_t count = 1;
    for (const auto &step : steps) {
        post(queue, events, step.client, step.name);
        const std::vector<std::string> seen = events.first(count + step.dropped.size());
        EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<long>(count), seen.end()), step.dropped)
            << step.name;
        count = seen.size();
        EXPECT_LE(queue.queued(), 2u);
    }
    events.open("go");
    const std::vector<std::string> seen = events.first(count + 3);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<long>(count), seen.end()),
              (std::vector<std::string>{"H ended", "A1 ran", "B1 ran"}));
}

TEST(AttachQueue, ARequestThatFindsNoThreadInTimeIsRefused)
{
    Events events;
    AttachQueue::Settings s = oneThread();
    s.wait = 200ms;
    AttachQueue queue(s);
    post(queue, events, "hold", "H", "go");
    ASSERT_EQ(events.first(1).back(), "H ran");
    post(queue, events, "ana", "A1");
    // Refused while the thread is still held, not when it comes free.
    EXPECT_EQ(events.first(2), (std::vector<std::string>{"H ran", "A1 expired"}));
    EXPECT_EQ(queue.queued(), 0u);
    events.open("go");
    post(queue, events, "ana", "A2");
    EXPECT_EQ(events.first(4), (std::vector<std::string>{"H ran", "A1 expired", "H ended", "A2 ran"}));
}

TEST(AttachQueue, AStopRefusesWhatWaitsAndLetsWhatRunsEnd)
{
    Events events;
    AttachQueue queue(oneThread());
    post(queue, events, "hold", "H", "go");
    ASSERT_EQ(events.first(1).back(), "H ran");
    post(queue, events, "ana", "A1");
    post(queue, events, "bruno", "B1");
    queue.dropAll();
    std::vector<std::string> seen = events.first(3);
    std::sort(seen.begin() + 1, seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"H ran", "A1 stopped", "B1 stopped"}));
    EXPECT_EQ(queue.queued(), 0u);
    events.open("go");
    EXPECT_TRUE(queue.finish(60s));
    EXPECT_EQ(events.first(4).back(), "H ended");
}

} // namespace zabros::test
