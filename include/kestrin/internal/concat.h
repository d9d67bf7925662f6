// Text joined from parts, for text that starts with a literal: GCC 12 at
// -O2 and above takes `"x" + std::string` (an insert at the front of a
// temporary) for an overlapping copy and warns (its bug 105651).
#ifndef KESTRIN_INTERNAL_CONCAT_H
#define KESTRIN_INTERNAL_CONCAT_H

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
