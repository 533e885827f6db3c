/*
 * Exercises a counting semaphore, both built directly and obtained from the factory registry. Most
 * tests configure an instance through one helper, then drive acquire and release through
 * ISemaphore while reading count() from the concrete type. The count falls below zero while a
 * caller waits, and the blocking test uses this to tell that a thread is committed to waiting
 * before it releases. Instances are looked up by name, so tests use distinct names to keep their
 * counts apart.
 */
#include "VeltraneAux/Semaphore.h"
#include "VeltraneUtil/Configuration.h"
#include "VeltraneUtil/NamedFactory.h"
#include "VeltraneUtil/PluginManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

using namespace Veltrane;

namespace {

    // A configured semaphore reached through the registry as the host reaches it.
    std::shared_ptr<Aux::Semaphore> configured(const std::string& inst, const Configuration& cfg) {
        // The plugin has to be added before the lookup, which resolves the type by its registered
        // name.
        PluginManager::instance().add("VeltraneAux");
        auto cfgable = Factory::lookup<IConfigurable>("Semaphore", inst);
        cfgable->configure(update(cfgable->default_configuration(), cfg));
        auto sem =
            std::dynamic_pointer_cast<Aux::Semaphore>(Factory::find<ISemaphore>("Semaphore", inst));
        // ASSERT_TRUE would not compile here, as it needs a function returning void.
        EXPECT_TRUE(sem);
        return sem;
    }

    Configuration concurrency(int n) {
        Configuration cfg;
        cfg["concurrency"] = n;
        return cfg;
    }

    // Wait until the semaphore reports a caller committed to blocking.
    void wait_for_count(const Aux::Semaphore& sem, int count) {
        // There is no timeout and the match is exact, so use this only for a value the count will
        // settle on.
        while (sem.count() != count)
            std::this_thread::yield();
    }

} // namespace

TEST(Semaphore, RegisteredUnderItsInterfaces) {
    PluginManager::instance().add("VeltraneAux");
    auto sem = Factory::lookup<ISemaphore>("Semaphore", "registered");
    auto cfg = Factory::find<IConfigurable>("Semaphore", "registered");
    ASSERT_TRUE(sem);
    ASSERT_TRUE(cfg);
    // The two pointers have different static types, so both are cast to the common base to show
    // that they refer to one object.
    EXPECT_EQ(std::dynamic_pointer_cast<Interface>(sem), std::dynamic_pointer_cast<Interface>(cfg));
    EXPECT_EQ(dump_json(cfg->default_configuration()), R"({"concurrency":1})");
}

TEST(Semaphore, StartsWithOneUnit) {
    const Aux::Semaphore sem;
    EXPECT_EQ(sem.count(), 1);
}

TEST(Semaphore, ConfigureSetsTheCount) {
    auto sem = configured("count", concurrency(3));
    EXPECT_EQ(sem->count(), 3);
    // The empty object is passed without merging the defaults, so an absent key gives 1 and does
    // not keep the earlier 3.
    sem->configure(Configuration(Json::objectValue));
    EXPECT_EQ(sem->count(), 1);
}

// Pairs the requested concurrency with the count expected from it; requests below one act as one,
// so -3 gives 1.
struct ConcurrencyCase {
    int configured;
    int effective;
};

std::ostream& operator<<(std::ostream& os, const ConcurrencyCase& c) {
    return os << c.configured << " -> " << c.effective;
}

class SemaphoreThreaded : public ::testing::TestWithParam<ConcurrencyCase> {};

// The effective count of callers pass without blocking; the next blocks until a release.
TEST_P(SemaphoreThreaded, OneBeyondTheCountBlocksUntilRelease) {
    const auto c = GetParam();
    auto sem = configured("blocks" + std::to_string(c.configured), concurrency(c.configured));
    ISemaphore::pointer isem = sem;
    for (int i = 0; i < c.effective; ++i)
        isem->acquire();
    EXPECT_EQ(sem->count(), 0);

    std::atomic<bool> entered{false};
    std::thread third([&] {
        isem->acquire();
        entered = true;
    });
    // Without this wait the next check could pass merely because the thread had not started yet.
    wait_for_count(*sem, -1);
    EXPECT_FALSE(entered);
    isem->release();
    third.join();
    EXPECT_TRUE(entered);

    // For a count of 2 the sequence is 2, 0, -1 with the waiter, 0 after its release, then 2 again
    // here.
    for (int i = 0; i < c.effective; ++i)
        isem->release();
    EXPECT_EQ(sem->count(), c.effective);
}

INSTANTIATE_TEST_SUITE_P(Concurrency, SemaphoreThreaded,
                         ::testing::Values(ConcurrencyCase{2, 2}, ConcurrencyCase{1, 1},
                                           ConcurrencyCase{0, 1}, ConcurrencyCase{-3, 1},
                                           ConcurrencyCase{5, 5}),
                         [](const auto& info) {
                             // Test names may not hold a minus sign, so -3 becomes
                             // "concurrency_minus3".
                             const int n = info.param.configured;
                             return (n < 0 ? "concurrency_minus" : "concurrency_") +
                                    std::to_string(n < 0 ? -n : n);
                         });

class SemaphoreThreadedStress : public ::testing::TestWithParam<int> {};

// Many threads never have more than the count inside, all finish, and no unit is lost.
TEST_P(SemaphoreThreadedStress, NeverMoreThanTheCountInside) {
    const int k = GetParam();
    const int nthreads = 16, npairs = 4000;
    auto sem = configured("stress" + std::to_string(k), concurrency(k));
    ISemaphore::pointer isem = sem;

    std::atomic<int> inside{0}, most{0}, done{0};
    std::mutex mutex;
    std::condition_variable all_done;
    std::vector<std::thread> threads;
    for (int t = 0; t < nthreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < npairs; ++i) {
                isem->acquire();
                const int now = ++inside;
                int seen = most.load();
                // Raises the peak to now; a failed exchange reloads seen, so the loop ends once
                // another thread has recorded a value at least as large.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                if (i % 256 == 0) std::this_thread::yield(); // let others pile up
                --inside;
                isem->release();
            }
            {
                // Although done is atomic, changing it under the mutex keeps the notification from
                // falling between the waiter's check and its sleep.
                std::lock_guard<std::mutex> lock(mutex);
                ++done;
            }
            all_done.notify_one();
        });
    }
    bool finished;
    {
        std::unique_lock<std::mutex> lock(mutex);
        finished = all_done.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return done.load() == nthreads; });
    }
    // 16 * 4000 = 64000 releases match the total of all acquires. They also push the count past k,
    // so the final count is checked only after a normal finish.
    if (!finished) {
        // Free any caller stuck on a lost wake-up so the threads can be joined.
        for (int t = 0; t < nthreads * npairs; ++t)
            isem->release();
    }
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(finished) << "callers still blocked after the watchdog's bound";
    EXPECT_LE(most.load(), k);
    EXPECT_GE(most.load(), 1);
    if (finished) {
        EXPECT_EQ(sem->count(), k);
    }
}

INSTANTIATE_TEST_SUITE_P(Concurrency, SemaphoreThreadedStress, ::testing::Values(1, 3));
