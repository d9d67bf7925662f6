// The text encodings of Array#pack and String#unpack: base64 ("m"),
// uuencode ("u") and quoted-printable ("M").  Each works on bytes alone.
#ifndef KESTRIN_HOST_STRING_PACK_TEXT_H
#define KESTRIN_HOST_STRING_PACK_TEXT_H

#include <string>
#include <string_view>

#include "internal.h"

namespace kx KX_HIDDEN {

// Base64 lines of `line` input bytes, each ended by a newline; line 0
// gives one unbroken text without a newline.
std::string base64_encode(std::string_view in, size_t line);
// Lenient decoding skips any byte outside the alphabet and ends at "=";
// strict decoding accepts only complete, canonically padded groups.
// [raises: ArgumentError "invalid base64" when strict]
std::string base64_decode(std::string_view in, bool strict);

// uuencoded lines of `line` input bytes (a multiple of 3 up to 63), zero
// bits written as "`".
std::string uu_encode(std::string_view in, size_t line);
// The bytes of the uuencoded lines at the start of in; *used gets the
// length of the text they took.
std::string uu_decode(std::string_view in, size_t *used);

// Quoted-printable text: bytes outside printable ASCII (tab and newline
// aside) and "=" as =XX, a soft break "=\n" once a line passes `line`
// characters and at the end of text that does not end a line.
std::string qp_encode(std::string_view in, size_t line);
// Undoes =XX (either case) and soft breaks; any other "=" stays as it is.
std::string qp_decode(std::string_view in);

}  // namespace kx

#endif
