// digest/bubblebabble: the Bubble Babble encoding (bytes as pronounceable
// text) for Digest and every digest class and object.
#include "../digest.h"

namespace {

// Set at the end of Init_bubblebabble; the class and instance methods send this message to obtain
// the raw digest.
ID id_digest;

VALUE bubblebabble_str_new(VALUE str_digest) {
    static const char vowels[] = "aeiouy";
    static const char consonants[] = "bcdfghklmnprstvzx";  // the last, x, marks an even length
    kx_string_value(&str_digest);
    long n = KSTRING_LEN(str_digest);
    // Keeps the output length within a signed 32-bit int: the largest odd value allowed,
    // 715827881, gives 2147483645.
    if ((n | 1) > 0x2AAAAAA9) kx_raise(kx_eRuntimeError, "digest string too long");
    // An even length gets a closing group of three, hence n | 1: 0 or 1 byte gives 5 characters, 2
    // bytes give 11.
    VALUE str = kx_str_new(nullptr, (n | 1) * 3 + 2);
    const unsigned char *in = reinterpret_cast<const unsigned char *>(KSTRING_PTR(str_digest));
    char *out = KSTRING_PTR(str);

    // Running checksum, kept in 0 to 35 so that seed % 6 and seed / 6 both index the six vowels.
    // Empty input gives "xexax".
    unsigned seed = 1;
    *out++ = 'x';
    for (long i = 0;; i += 2) {
        if (i >= n) {
            *out++ = vowels[seed % 6];
            *out++ = consonants[16];
            *out++ = vowels[seed / 6];
            break;
        }
        // The byte is split into its top two, middle four and low two bits. A lone 0x41 gives i,
        // b, e, so the text is "xibex".
        unsigned b1 = in[i];
        *out++ = vowels[((b1 >> 6) + seed) % 6];
        *out++ = consonants[(b1 >> 2) & 15];
        *out++ = vowels[((b1 & 3) + seed / 6) % 6];
        if (i + 1 >= n) break;
        unsigned b2 = in[i + 1];
        *out++ = consonants[b2 >> 4];
        *out++ = '-';
        *out++ = consonants[b2 & 15];
        // Ties each group to the bytes before it: from seed 1, bytes 49 and 50 give 398 % 36 = 2.
        seed = (seed * 5 + b1 * 7 + b2) % 36;
    }
    *out = 'x';
    KB_GC_GUARD(str_digest);
    return str;
}

// Encodes the given bytes as they are, without hashing them.
VALUE digest_s_bubblebabble(VALUE, VALUE str) { return bubblebabble_str_new(str); }

VALUE digest_class_s_bubblebabble(int argc, const VALUE *argv, VALUE klass) {
    return bubblebabble_str_new(kx_funcall2(klass, id_digest, argc, argv));
}

VALUE digest_instance_bubblebabble(VALUE self) {
    return bubblebabble_str_new(kx_funcall(self, id_digest, 0));
}

}  // namespace

extern "C" KX_EXPORT void Init_bubblebabble(void) {
    // Loaded first, because the lookups below need its classes to exist.
    kx_require("digest");
    VALUE mDigest = kx_path2class("Digest");
    VALUE mDigest_Instance = kx_path2class("Digest::Instance");
    VALUE cDigest_Class = kx_path2class("Digest::Class");

    kx_define_module_function(mDigest, "bubblebabble", KX_METHOD_FUNC(digest_s_bubblebabble), 1);
    kx_define_singleton_method(cDigest_Class, "bubblebabble",
                               KX_METHOD_FUNC(digest_class_s_bubblebabble), -1);
    kx_define_method(mDigest_Instance, "bubblebabble",
                     KX_METHOD_FUNC(digest_instance_bubblebabble), 0);

    id_digest = kx_intern("digest");
}
