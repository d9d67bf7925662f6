// The live IO records in the order they were made, and the exit flush over
// them: output an IO still holds when the program ends reaches its
// descriptor even when the script never closed the IO.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/io_internal.h"

namespace kx {

namespace {

// Records are made and finalized under the interpreter lock.
std::unordered_map<kx_io_t *, uint64_t> &live_records() {
    static auto *records = new std::unordered_map<kx_io_t *, uint64_t>;
    return *records;
}

uint64_t next_serial = 0;

}  // namespace

void io_register(kx_io_t *f) { live_records().emplace(f, next_serial++); }

void io_unregister(kx_io_t *f) { live_records().erase(f); }

void io_flush_all() {
    std::vector<std::pair<uint64_t, kx_io_t *>> order;
    for (auto [f, serial] : live_records())
        if (f->fd >= 0 && f->wbuf.len > 0) order.emplace_back(serial, f);
    std::sort(order.begin(), order.end());
    // The lock stays held, so no record goes away meanwhile; a record whose
    // bytes another thread is writing outside the lock is that thread's.
    for (auto [serial, f] : order)
        if (f->write_lock != Qtrue) io_flush_quietly(f);
    for (auto [f, serial] : live_records())
        if (f->fd >= 0 && f->stdio_file) std::fflush(f->stdio_file);
}

void io_close_idle_records() {
    std::vector<kx_io_t *> idle;
    for (auto [f, serial] : live_records())
        if (f->fd >= 0 && f->wbuf.len == 0 && f->write_lock != Qtrue) idle.push_back(f);
    for (kx_io_t *f : idle) io_close_fptr(f, true);
}

}  // namespace kx
