// A set of lambdas as one callable, for std::visit over a variant: a variant alternative that no
// lambda takes is a compile error.
#pragma once

namespace kestrune::core {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace kestrune::core
