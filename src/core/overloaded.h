#pragma once
// std::visit over a variant with one lambda per alternative.

namespace vel {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace vel
