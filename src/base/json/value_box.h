#pragma once

#include <memory>
#include <utility>

namespace brackwen {

// An owning pointer with value semantics: copies deep-copy and equality
// compares the held values. Lets a record hold an optional record of its own
// type (a provider configuration holds the subagents' configuration).
template <class T>
class Box {
  public:
    Box() = default;
    Box(std::nullptr_t) {}  // NOLINT(implicit)
    explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    T& emplace() {
        ptr_ = std::make_unique<T>();
        return *ptr_;
    }
    void reset() { ptr_.reset(); }
    bool has_value() const { return ptr_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }
    T* get() { return ptr_.get(); }
    const T* get() const { return ptr_.get(); }

    friend bool operator==(const Box& a, const Box& b) {
        if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
        return *a.ptr_ == *b.ptr_;
    }

  private:
    std::unique_ptr<T> ptr_;
};

}  // namespace brackwen
