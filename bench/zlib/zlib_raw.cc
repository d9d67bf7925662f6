// The benchmark's baseline: raw zlib over a whole file in memory.
//   zlib_raw deflate LEVEL FILE | inflate FILE | gzlines FILE
// Prints the seconds the work took (file reading excluded).
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string slurp(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t deflate_all(const std::string &in, int level) {
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) std::exit(1);
    // Room left unfilled, as the module's output buffer is: filling it
    // first would charge this side for work the other does not do.
    size_t room = deflateBound(&z, in.size());
    std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    z.next_in = (Bytef *)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = out.get();
    z.avail_out = (uInt)room;
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::exit(1);
    size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

size_t inflate_all(const std::string &in) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) std::exit(1);
    std::string out(in.size() * 4 + 1024, '\0');
    z.next_in = (Bytef *)in.data();
    z.avail_in = (uInt)in.size();
    int status;
    do {
        if (z.total_out == out.size()) out.resize(out.size() * 2);
        z.next_out = (Bytef *)out.data() + z.total_out;
        z.avail_out = (uInt)(out.size() - z.total_out);
        status = inflate(&z, Z_NO_FLUSH);
    } while (status == Z_OK);
    if (status != Z_STREAM_END) std::exit(1);
    size_t n = z.total_out;
    inflateEnd(&z);
    return n;
}

size_t gz_lines(const char *path) {
    gzFile f = gzopen(path, "rb");
    if (!f) std::exit(1);
    static char line[1 << 16];
    size_t n = 0;
    while (gzgets(f, line, sizeof line)) n++;
    gzclose(f);
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    std::string mode = argv[1];
    double start;
    size_t result;
    if (mode == "deflate" && argc == 4) {
        std::string in = slurp(argv[3]);
        start = now();
        result = deflate_all(in, std::atoi(argv[2]));
    }
    else if (mode == "inflate") {
        std::string in = slurp(argv[2]);
        start = now();
        result = inflate_all(in);
    }
    else if (mode == "gzlines") {
        start = now();
        result = gz_lines(argv[2]);
    }
    else {
        return 2;
    }
    std::printf("%.4f %zu\n", now() - start, result);
    return 0;
}
