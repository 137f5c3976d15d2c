/*
 * Wraps a unique_ptr whose null state means "no value", so presence is a pointer test and moving a
 * box moves the pointer, not the value. Constructors allocate only for a present value; copy
 * assignment and assignment from an lvalue go through assign_from(), which reuses an existing
 * allocation. References to the value therefore survive such an assignment of a present value, but
 * not reset(), emplace() or the assignment of an empty source.
 */
#pragma once

// An optional value held on the heap: the std::optional interface at the
// size of one pointer. For large members of records made by the thousand
// that are nearly always absent, where an inline optional would make every
// record pay for the rare one. Copies are deep; comparison compares values.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace brackwen {

template <class T>
class Boxed {
  public:
    using value_type = T;

    Boxed() noexcept = default;
    Boxed(std::nullopt_t) noexcept {}
    Boxed(const T& value) : value_(std::make_unique<T>(value)) {}
    Boxed(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
    Boxed(const std::optional<T>& value) {
        if (value) value_ = std::make_unique<T>(*value);
    }
    Boxed(std::optional<T>&& value) {
        if (value) value_ = std::make_unique<T>(std::move(*value));
    }
    Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    // The source is left empty, unlike a moved-from std::optional, which stays engaged; references
    // to the value stay good and now belong to the new box.
    Boxed(Boxed&&) noexcept = default;
    ~Boxed() = default;

    Boxed& operator=(const Boxed& other) {
        if (this != &other) assign_from(other.value_.get());
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    Boxed& operator=(std::nullopt_t) noexcept {
        value_.reset();
        return *this;
    }
    Boxed& operator=(const T& value) {
        assign_from(&value);
        return *this;
    }
    Boxed& operator=(T&& value) {
        // With a value present, T's own move assignment runs and the address stays the same; only
        // an empty box allocates.
        if (value_) {
            *value_ = std::move(value);
        } else {
            value_ = std::make_unique<T>(std::move(value));
        }
        return *this;
    }
    Boxed& operator=(const std::optional<T>& value) {
        assign_from(value ? &*value : nullptr);
        return *this;
    }
    Boxed& operator=(std::optional<T>&& value) {
        // Goes through the T&& overload; the source optional stays engaged, holding a moved-from
        // value.
        if (value) return *this = std::move(*value);
        value_.reset();
        return *this;
    }

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    // Precondition: has_value(). Unlike value(), the operators do not check, and dereferencing an
    // empty box is undefined behaviour.
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }

    T& value() & {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }
    const T& value() const& {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }
    template <class U>
    T value_or(U&& fallback) const& {
        return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }

    template <class... Args>
    T& emplace(Args&&... args) {
        // The new value is built before the old one is destroyed, so a throwing constructor leaves
        // the old value in place.
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }
    void reset() noexcept { value_.reset(); }
    void swap(Boxed& other) noexcept { value_.swap(other.value_); }

    // The value as an inline optional, for interfaces that take one.
    std::optional<T> to_optional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

    friend bool operator==(const Boxed& a, const Boxed& b) {
        // Two empty boxes are equal, an empty and a full one are not; past this line both pointers
        // are non-null.
        if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
        return *a.value_ == *b.value_;
    }
    friend bool operator==(const Boxed& a, std::nullopt_t) noexcept { return !a.value_; }
    friend bool operator==(const Boxed& a, const T& b) { return a.value_ && *a.value_ == b; }

  private:
    void assign_from(const T* source) {
        if (source == nullptr) {
            value_.reset();
        } else if (value_) {
            *value_ = *source;
        } else {
            value_ = std::make_unique<T>(*source);
        }
    }

    std::unique_ptr<T> value_;
};

}  // namespace brackwen
