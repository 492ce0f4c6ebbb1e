#pragma once
// Reference-counted enumeration interfaces shared by the string helper and the counted lists.
//
// An Iqv_Enumerator is walked by one thread; MoveNext must answer true before Current is read.

#include <memory>

namespace vesk::base {

template <class T> class Iqv_Enumerator {
public:
  virtual ~Iqv_Enumerator() = default;
  virtual T GetCurrent() = 0;
  virtual bool MoveNext() = 0;
};

template <class T> class Iqv_Enumeration {
public:
  virtual ~Iqv_Enumeration() = default;
  virtual std::shared_ptr<Iqv_Enumerator<T>> GetEnumerator() = 0;
};

} // namespace vesk::base
