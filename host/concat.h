// Text joined from parts, for text that starts with a literal: GCC 12 at
// -O3 takes `"x" + std::string` (an insert at the front) for an
// overlapping copy and warns.
#ifndef KESTRIN_HOST_CONCAT_H
#define KESTRIN_HOST_CONCAT_H

#include <initializer_list>
#include <string>
#include <string_view>

namespace kx {

inline std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

}  // namespace kx

#endif
