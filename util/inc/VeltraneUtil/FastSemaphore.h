#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Veltrane {

    /// Blocking counting semaphore: the count is the number of wake-ups handed out and not
    /// yet taken. Safe from any thread; lock failures surface as std::system_error.
    class Semaphore {
      public:
        explicit Semaphore(int count = 0) : m_count(count) {}
        Semaphore(const Semaphore&) = delete;
        Semaphore& operator=(const Semaphore&) = delete;

        /// Hand out one wake-up and wake one waiter.
        void notify() {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_count;
            }
            m_cv.notify_one();
        }

        /// Block until a wake-up is available, then take it.
        void wait() {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return m_count > 0; });
            --m_count;
        }

      private:
        int m_count;
        std::mutex m_mutex;
        std::condition_variable m_cv;
    };

    /// Counting semaphore whose uncontended acquire and release are one atomic
    /// read-modify-write each; only a caller that must block, or a releaser that must
    /// wake one, takes the lock of the blocking part. Safe from any thread.
    class FastSemaphore {
      public:
        explicit FastSemaphore(int count = 1) : m_count(count) {}
        FastSemaphore(const FastSemaphore&) = delete;
        FastSemaphore& operator=(const FastSemaphore&) = delete;

        /// Block until the caller may proceed.
        void acquire() {
            if (m_count.fetch_sub(1, std::memory_order_seq_cst) > 0) return;
            m_semaphore.wait();
        }

        /// Let one blocked caller proceed, or return a unit to the count.
        void release() {
            if (m_count.fetch_add(1, std::memory_order_seq_cst) >= 0) return;
            m_semaphore.notify();
        }

        /// Overwrite the available count. Meant for set-up, before any caller holds or
        /// waits on the semaphore: outstanding acquisitions are not accounted for.
        void reset(int count) { m_count.store(count, std::memory_order_seq_cst); }

        /// The available count; a negative value counts the blocked callers.
        int count() const { return m_count.load(std::memory_order_seq_cst); }

      private:
        std::atomic<int> m_count;
        Semaphore m_semaphore;
    };

} // namespace Veltrane
