#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A fixed-size set of database connections; each is used by one thread at a
// time. A connection found broken is dropped and replaced on the next lease.
template <typename Connection>
class ConnectionPool
{
public:
    using Factory = std::function<std::unique_ptr<Connection>()>;

    ConnectionPool (Factory makeConnection, int size) : factory (std::move (makeConnection)), capacity (size < 1 ? 1 : size)
    {
        // Open one connection at once so a bad storage URL fails at start.
        idle.push_back (factory());
        created = 1;
    }

    class Lease
    {
    public:
        Lease (ConnectionPool& p, std::unique_ptr<Connection> c) : pool (&p), connection (std::move (c)) {}
        Lease (Lease&& other) noexcept : pool (other.pool), connection (std::move (other.connection)) { other.pool = nullptr; }
        Lease& operator= (Lease&&) = delete;
        ~Lease()
        {
            if (pool != nullptr)
                pool->giveBack (std::move (connection));
        }
        Connection& operator*() { return *connection; }
        Connection* operator->() { return connection.get(); }
        // The connection is broken: it is closed instead of going back.
        void discard() { connection.reset(); }

    private:
        ConnectionPool* pool;
        std::unique_ptr<Connection> connection;
    };

    Lease lease()
    {
        std::unique_lock<std::mutex> lock (mutex);
        available.wait (lock, [this] { return ! idle.empty() || created < capacity; });
        if (! idle.empty())
        {
            auto c = std::move (idle.back());
            idle.pop_back();
            return Lease (*this, std::move (c));
        }
        ++created;
        lock.unlock();
        try
        {
            return Lease (*this, factory());
        }
        catch (...)
        {
            lock.lock();
            --created;
            available.notify_one();
            throw;
        }
    }

private:
    void giveBack (std::unique_ptr<Connection> c)
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (c != nullptr)
            idle.push_back (std::move (c));
        else
            --created;
        available.notify_one();
    }

    Factory factory;
    const int capacity;
    std::mutex mutex;
    std::condition_variable available;
    std::vector<std::unique_ptr<Connection>> idle;
    int created = 0;
};
