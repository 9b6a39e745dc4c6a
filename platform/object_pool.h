// Objects lent to one user at a time and kept for the next one: reusable per-thread
// state without thread_local. The Windows toolchain frees a thread's thread_local
// storage before it runs the destructors of the objects in it, so a thread_local that
// owns memory corrupts the heap whenever its thread ends.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quillvarden::platform {

template <typename T>
class ObjectPool {
public:
    // Up to keepIdle objects wait for reuse; any more returned are destroyed.
    explicit ObjectPool(std::size_t keepIdle) : keepIdle_(keepIdle) {}
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    class Lease {
    public:
        Lease(ObjectPool& pool, std::unique_ptr<T> object) : pool_(&pool), object_(std::move(object)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease() {
            if (object_) pool_->giveBack(std::move(object_));
        }
        T& operator*() const { return *object_; }
        T* operator->() const { return object_.get(); }

    private:
        ObjectPool* pool_;
        std::unique_ptr<T> object_;
    };

    // An idle object, or a new one.
    Lease acquire() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<T> object = std::move(idle_.back());
                idle_.pop_back();
                return Lease(*this, std::move(object));
            }
        }
        return Lease(*this, std::make_unique<T>());
    }

    std::size_t idleCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return idle_.size();
    }

private:
    void giveBack(std::unique_ptr<T> object) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (idle_.size() < keepIdle_) {
                idle_.push_back(std::move(object));
                return;
            }
        }
        // object is destroyed here, outside the lock.
    }

    const std::size_t keepIdle_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<T>> idle_;
};

}  // namespace quillvarden::platform
