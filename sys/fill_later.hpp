#pragma once

// An allocator that makes room in a container without filling it first: a byte buffer that a
// read or a compressor overwrites at once need not be zeroed, which for tens of thousands of
// small files is one more pass over every byte.

#include <memory>
#include <type_traits>
#include <utility>

namespace sys {

template <class T, class Base = std::allocator<T>>
struct FillLaterAllocator : Base {
  template <class U>
  struct rebind {
    using other = FillLaterAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
  };
  using Base::Base;
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    std::allocator_traits<Base>::construct(static_cast<Base&>(*this), at, std::forward<Args>(args)...);
  }
};

}  // namespace sys
