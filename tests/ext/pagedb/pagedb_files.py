#!/usr/bin/env python3
"""Reads and writes page-file databases (NAME.pag, NAME.dir) independently
of the engine.

  pagedb_files.py check NAME   verifies every page and the placement of every
                               pair; prints "ok PAGES DIRBITS" and then one
                               line "KEYHEX VALUEHEX" per pair in file order
                               (an error line "bad ..." and status 1 instead)
  pagedb_files.py write NAME   reads "KEYHEX VALUEHEX" lines from standard
                               input and writes a database holding them
"""
import os
import struct
import sys

PAGE = 1024
DIRBLOCK = 4096


def pagedb_hash(key):
    n = 0
    for b in key:
        n = (b + 65587 * n) & 0xFFFFFFFF
    return n


def parse_page(page):
    """The pairs of a page, or raises ValueError when it breaks the layout."""
    n = struct.unpack_from("<h", page, 0)[0]
    if n < 0 or n > 512 or n % 2:
        raise ValueError("count %d" % n)
    ino = struct.unpack_from("<%dh" % n, page, 2)
    pairs, end = [], PAGE
    for j in range(0, n, 2):
        koff, voff = ino[j], ino[j + 1]
        if not (2 * (n + 1) <= voff <= koff <= end):
            raise ValueError("offsets %d %d under %d" % (koff, voff, end))
        pairs.append((page[koff:end], page[voff:koff]))
        end = voff
    return pairs


def dir_bit(dirdata, d):
    byte = d // 8
    return byte < len(dirdata) and (dirdata[byte] >> (d % 8)) & 1


def page_of(dirdata, h):
    d, depth = 0, 0
    while dir_bit(dirdata, d):
        d = 2 * d + (2 if (h >> depth) & 1 else 1)
        depth += 1
    return h & ((1 << depth) - 1)


def data_pages(path):
    """(page number, page bytes) of the pages that hold data; the file may be
    sparse (deep splits reach far pages), and holes are empty pages."""
    fd = os.open(path, os.O_RDONLY)
    size = os.fstat(fd).st_size
    off = 0
    try:
        while off < size:
            try:
                start = os.lseek(fd, off, os.SEEK_DATA)
            except OSError:
                break
            end = os.lseek(fd, start, os.SEEK_HOLE)
            start -= start % PAGE
            for p in range(start // PAGE, -(-end // PAGE)):
                yield p, os.pread(fd, PAGE, p * PAGE).ljust(PAGE, b"\0")
            off = -(-end // PAGE) * PAGE
    finally:
        os.close(fd)


def check(name):
    size = os.path.getsize(name + ".pag")
    dirdata = open(name + ".dir", "rb").read()
    if size % PAGE or len(dirdata) % DIRBLOCK:
        print("bad file sizes %d %d" % (size, len(dirdata)))
        return 1
    out, seen = [], set()
    for p, page in data_pages(name + ".pag"):
        try:
            pairs = parse_page(page)
        except ValueError as e:
            print("bad page %d: %s" % (p, e))
            return 1
        for key, value in pairs:
            if page_of(dirdata, pagedb_hash(key)) != p:
                print("bad placement of %s on page %d" % (key.hex(), p))
                return 1
            if key in seen:
                print("bad duplicate %s" % key.hex())
                return 1
            seen.add(key)
            out.append("%s %s" % (key.hex() or "-", value.hex() or "-"))
    print("ok %d %d" % (size // PAGE, sum(bin(b).count("1") for b in dirdata)))
    print("\n".join(out))
    return 0


def write(name):
    pairs = []
    for line in sys.stdin:
        k, v = line.split()
        pairs.append((bytes.fromhex(k.strip("-")), bytes.fromhex(v.strip("-"))))
    # The smallest uniform depth at which every page holds its pairs: all
    # trie nodes above it split.
    depth = 0
    while True:
        pages = {}
        for k, v in pairs:
            pages.setdefault(pagedb_hash(k) & ((1 << depth) - 1), []).append((k, v))
        if all(sum(len(k) + len(v) + 4 for k, v in ps) + 2 <= PAGE for ps in pages.values()):
            break
        depth += 1
    nodes = (1 << depth) - 1
    dirdata = bytearray(-(-((nodes + 7) // 8) // DIRBLOCK) * DIRBLOCK)
    for d in range(nodes):
        dirdata[d // 8] |= 1 << (d % 8)
    pag = bytearray(PAGE << depth)
    for p, ps in pages.items():
        page = bytearray(PAGE)
        ino, off = [], PAGE
        for k, v in ps:
            page[off - len(k):off] = k
            off -= len(k)
            ino.append(off)
            page[off - len(v):off] = v
            off -= len(v)
            ino.append(off)
        struct.pack_into("<%dh" % (len(ino) + 1), page, 0, len(ino), *ino)
        pag[p * PAGE:(p + 1) * PAGE] = page
    open(name + ".pag", "wb").write(pag)
    open(name + ".dir", "wb").write(dirdata)
    return 0


if __name__ == "__main__":
    sys.exit({"check": check, "write": write}[sys.argv[1]](sys.argv[2]))
