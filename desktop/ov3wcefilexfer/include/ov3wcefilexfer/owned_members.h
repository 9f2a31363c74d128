// The owning members of the datalog classes. The classes hand out their texts and arrays as plain
// pointers, null when there are none, as they always have; these members free what they hold and
// copy it whole when their object is copied, so that the classes' copies are the compiler's.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace ov3wcefilexfer {

// A terminated 8-bit text, or none (null). Assigning a char* hands over a text made with new[].
class OwnedText {
 public:
  OwnedText() = default;
  OwnedText(const OwnedText& other) : text_(Copy(other.text_.get())) {}
  OwnedText& operator=(const OwnedText& other) {
    text_ = Copy(other.text_.get());
    return *this;
  }
  OwnedText& operator=(char* madeWithNew) noexcept {
    text_.reset(madeWithNew);
    return *this;
  }
  operator char*() const { return text_.get(); }

 private:
  // The text up to its terminator.
  static std::unique_ptr<char[]> Copy(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), text, size);
    return copy;
  }

  std::unique_ptr<char[]> text_;
};

// An array that knows its own size, or none (null).
template <typename T>
class OwnedArray {
 public:
  OwnedArray() = default;
  OwnedArray(const OwnedArray& other) : items_(Copy(other)), size_(other.size_) {}
  OwnedArray& operator=(const OwnedArray& other) {
    items_ = Copy(other);
    size_ = other.size_;
    return *this;
  }
  // `size` elements made by their default constructor in place of the old ones; false, and no
  // array, when memory is exhausted.
  bool Allocate(size_t size) {
    items_.reset(new (std::nothrow) T[size]);
    size_ = items_ ? size : 0;
    return items_ != nullptr;
  }
  operator T*() const { return items_.get(); }

 private:
  static std::unique_ptr<T[]> Copy(const OwnedArray& from) {
    if (!from.items_) return nullptr;
    std::unique_ptr<T[]> copy(new T[from.size_]);
    std::copy(from.items_.get(), from.items_.get() + from.size_, copy.get());
    return copy;
  }

  std::unique_ptr<T[]> items_;
  size_t size_ = 0;
};

}  // namespace ov3wcefilexfer
