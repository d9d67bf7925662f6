// The gzip file record shared by GzipWriter and GzipReader: the member's
// header and trailer, the wrapped object and the reading engine.
#ifndef KESTRIN_EXT_ZLIB_GZFILE_H
#define KESTRIN_EXT_ZLIB_GZFILE_H

#include <cstdint>

#include "zstream.h"

namespace zlibext {

enum : unsigned long {
    GZ_SYNC = 0x20,
    GZ_HEADER_DONE = 0x40,
    GZ_FOOTER_DONE = 0x80,
};

struct gzfile {
    zstream z;  // first: the record is also a stream record
    VALUE io;
    int level;
    uint32_t mtime;  // the header's unsigned 32-bit field
    int os_code;
    VALUE orig_name;
    VALUE comment;
    unsigned long crc;
    long crc_deferred;  // bytes handed out, the last before the buffer's head, not yet in crc
    long lineno;
    long ungetc;
    void (*end)(gzfile *);
    kx_encoding *enc;   // what Strings read from the file are given
    kx_encoding *enc2;  // the bytes' encoding inside the file when converted, else null
    int ecflags;
    VALUE ecopts;
    VALUE path;
};

extern VALUE cGzipFile, cGzipError, cNoFooter, cCRCError, cLengthError, cGzipWriter, cGzipReader;

VALUE gzfile_new(VALUE klass, const zstream_funcs *funcs, void (*endfunc)(gzfile *));
gzfile *unwrap_gzfile(VALUE obj);
gzfile *get_gzfile(VALUE obj);  // raises Zlib::GzipFile::Error "closed gzip stream"

void gzfile_set_io(VALUE self, gzfile *gz, VALUE io);
void gzfile_set_encodings(gzfile *gz, VALUE opts);  // opts: an options Hash or nil
// The file's own encoding: what its bytes are measured in.
inline kx_encoding *gzfile_byte_encoding(const gzfile *gz) { return gz->enc2 ? gz->enc2 : gz->enc; }
// A String to write, or to push back, in the file's encoding.
VALUE gzfile_to_file_encoding(gzfile *gz, VALUE str);
void gzfile_make_header(gzfile *gz);
void gzfile_write(gzfile *gz, const char *bytes, long len);
void gzfile_write_raw(gzfile *gz);
void gzfile_read_header(gzfile *gz);
void gzfile_writer_end(gzfile *gz);
void gzfile_reader_end(gzfile *gz);

long gzfile_fill(gzfile *gz, long len);
VALUE gzfile_read(gzfile *gz, long len);
VALUE gzfile_readpartial(gzfile *gz, long len, VALUE outbuf);
VALUE gzfile_read_all(gzfile *gz);
VALUE gzfile_take(gzfile *gz, long len);  // len buffered bytes, counted and encoded
// The CRC of every byte handed out so far.
unsigned long gzfile_crc(gzfile *gz);
void gzfile_ungets(gzfile *gz, const char *bytes, long n);
void gzfile_reader_rewind(gzfile *gz);
VALUE gzfile_reader_get_unused(gzfile *gz);
void gzfile_check_footer(gzfile *gz);

VALUE gzfile_wrap(int argc, const VALUE *argv, VALUE klass, bool close_io_on_error);
VALUE gzfile_open(int argc, const VALUE *argv, VALUE klass, const char *mode);

void init_gzfile(VALUE mZlib);
void init_gzip_writer(VALUE mZlib);
void init_gzip_reader(VALUE mZlib);

}  // namespace zlibext

#endif
