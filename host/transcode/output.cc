// A step's output over a std::string or a String's buffer.
#include <algorithm>

#include "transcode/transcode_internal.h"

namespace kx {

size_t StepOutput::size() const { return s_ ? s_->size() : (size_t)KSTRING_LEN(str_); }

unsigned char *StepOutput::reserve(size_t used, size_t n, size_t *capacity) {
    if (s_) {
        // Whatever capacity the string has is room too.
        if (s_->size() < used + n) s_->resize(std::max(used + n, s_->capacity()));
        *capacity = s_->size();
        return reinterpret_cast<unsigned char *>(&(*s_)[0]);
    }
    // A String grows without writing its new room (its length marks what
    // is written), and keeps the bytes past its length as it grows.  Its
    // capa is the room of a writable buffer once it has been modified.
    kx_str_modify(str_);
    if (used + n > (size_t)KSTRING(str_)->capa) {
        kx_str_set_len(str_, (long)used);
        kx_str_modify_expand(str_, (long)n);
    }
    *capacity = (size_t)KSTRING(str_)->capa;
    return reinterpret_cast<unsigned char *>(KSTRING_PTR(str_));
}

void StepOutput::set_size(size_t n) {
    if (s_) s_->resize(n);
    else kx_str_set_len(str_, (long)n);
}

void StepOutput::append(const std::string &bytes) {
    if (s_) s_->append(bytes);
    else kx_str_cat(str_, bytes.data(), (long)bytes.size());
}

}  // namespace kx
