#!/usr/bin/env python3
"""Writes src/lib/base/kx_case_tables.cpp, the engine's Unicode 11.0 case tables.

Peers compare names folded and upper-cased with Unicode 11.0 data, so the tables must stay
at that version whatever the build machine carries. Debian's unicode-data ships a newer
database; this script keeps only the mappings whose every code point already existed in
11.0 (DerivedAge), which reproduces the 11.0 mappings (case pairs of existing characters
are stable between versions).

Run by hand and commit the output:
    python3 tools/gen_case_tables.py [--ucd /usr/share/unicode] [--out FILE]

Layout (read by kx_textconv.cpp):
- 490 pages of 256 code points cover U+0000..U+1E9FF; code points from U+1E944 never
  change.
- Fold pages: the first number names a block of XOR deltas for the simple case folding
  (statuses C and S), less every mapping that changes the UTF-8 length, so that folding a
  UTF-8 text in place never changes its length. The second number is always 0.
- Upper pages: the first number names a block of XOR deltas for the inverse of the fold
  table (a code point maps to the highest code point that folds to it); the second names
  a block of indices into the special pool, which holds the full upper-case mapping of
  every character whose upper case is several characters or changes the UTF-8 length.
- All blocks come from one array of 256-entry blocks, shared and de-duplicated; block 0
  is all zeros and means "no change".
"""

import argparse
import os
import sys

PAGE_COUNT = 490
CASE_LIMIT = 0x1E944
MAX_AGE = (11, 0)
# 102 unconditional multi-character upper cases and 30 length-changing simple ones. Data of
# Unicode 5.0 would give 109 (only 7 length-changing mappings existed then: U+0131, U+017F,
# U+026B, U+027D, U+1FBE, U+2C65, U+2C66); 11.0 adds U+023F, U+0240, U+0250-U+0252, U+025C,
# U+0261, U+0265, U+0266, U+026A, U+026C, U+0271, U+0287, U+029D, U+029E and U+1C80-U+1C87.
EXPECTED_SPECIALS = 132
EXPECTED_MULTI = 102


def utf8_len(cp):
    if cp < 0x80:
        return 1
    if cp < 0x800:
        return 2
    if cp < 0x10000:
        return 3
    return 4


def parse_ranges(path):
    """Yields (first, last, fields) for every data line of a UCD file."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            code = fields[0]
            if ".." in code:
                a, b = code.split("..")
                yield int(a, 16), int(b, 16), fields
            else:
                cp = int(code, 16)
                yield cp, cp, fields


def read_ages(ucd):
    ages = {}
    for first, last, fields in parse_ranges(os.path.join(ucd, "DerivedAge.txt")):
        major, minor = fields[1].split(".")
        age = (int(major), int(minor))
        for cp in range(first, last + 1):
            ages[cp] = age
    return ages


def read_version(path):
    with open(path, encoding="utf-8") as f:
        return f.readline().strip("# \n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--ucd", default="/usr/share/unicode")
    parser.add_argument("--out", default=os.path.join(here, "..", "src", "lib", "base",
                                                      "kx_case_tables.cpp"))
    args = parser.parse_args()

    ages = read_ages(args.ucd)

    def old_enough(*cps):
        return all(cp in ages and ages[cp] <= MAX_AGE for cp in cps)

    # Simple case folding.
    fold = {}
    dropped_length = []
    for first, _, fields in parse_ranges(os.path.join(args.ucd, "CaseFolding.txt")):
        if fields[1] not in ("C", "S"):
            continue
        target = int(fields[2], 16)
        if not old_enough(first, target):
            continue
        if utf8_len(first) != utf8_len(target):
            dropped_length.append(first)
            continue
        fold[first] = target
    for src, dst in fold.items():
        assert src < CASE_LIMIT and dst < CASE_LIMIT, hex(src)
        assert utf8_len(src) == utf8_len(dst), "fold would change the UTF-8 length"

    # Simple upper case: the inverse of the fold table.
    upper = {}
    for src, dst in fold.items():
        if dst not in upper or src > upper[dst]:
            upper[dst] = src
    for src, dst in upper.items():
        assert utf8_len(src) == utf8_len(dst)

    # Specials: unconditional multi-character upper cases, and simple upper cases that
    # change the UTF-8 length.
    specials = {}
    for first, _, fields in parse_ranges(os.path.join(args.ucd, "SpecialCasing.txt")):
        if len(fields) > 4 and fields[4]:
            continue  # conditional (language or context)
        mapping = [int(x, 16) for x in fields[3].split()]
        if len(mapping) > 1 and old_enough(first, *mapping):
            specials[first] = mapping
    for first, _, fields in parse_ranges(os.path.join(args.ucd, "UnicodeData.txt")):
        if first in specials or not fields[12]:
            continue
        target = int(fields[12], 16)
        if old_enough(first, target) and utf8_len(first) != utf8_len(target):
            specials[first] = [target]
    for cp in specials:
        assert cp < CASE_LIMIT, hex(cp)
    multi = sum(1 for m in specials.values() if len(m) > 1)
    if (len(specials), multi) != (EXPECTED_SPECIALS, EXPECTED_MULTI):
        sys.exit("expected %d special upper-case entries (%d multi-character), found %d (%d)"
                 % (EXPECTED_SPECIALS, EXPECTED_MULTI, len(specials), multi))

    # Cases the engine's callers rely on.
    assert fold[0x41] == 0x61
    assert fold[0x3A3] == 0x3C3 and fold[0x3C2] == 0x3C3 and fold[0xB5] == 0x3BC
    assert 0x212A not in fold and 0x17F not in fold and 0x23A not in fold
    assert upper[0x61] == 0x41 and upper[0x3C3] == 0x3C2 and upper[0x3B2] == 0x3D0
    assert upper[0x1C6] == 0x1C5
    assert specials[0xDF] == [0x53, 0x53] and specials[0x149] == [0x2BC, 0x4E]
    assert specials[0x23F] == [0x2C7E] and specials[0x1C80] == [0x412]
    assert specials[0x17F] == [0x53]

    # Blocks, shared between both tables; block 0 means no change.
    blocks = [tuple([0] * 256)]
    index = {blocks[0]: 0}

    def block_of(entries):
        key = tuple(entries)
        if key not in index:
            index[key] = len(blocks)
            blocks.append(key)
        return index[key]

    def delta_pages(mapping):
        pages = []
        for page in range(PAGE_COUNT):
            base = page << 8
            deltas = [(mapping.get(base + i, base + i) ^ (base + i)) for i in range(256)]
            for d in deltas:
                assert d < 0x10000
            pages.append(block_of(deltas))
        return pages

    fold_pages = delta_pages(fold)
    upper_pages = delta_pages(upper)

    pool = [0]  # index 0 means "no special entry"
    special_index = {}
    for cp in sorted(specials):
        special_index[cp] = len(pool)
        for c in specials[cp]:
            if c >= 0x10000:
                c -= 0x10000
                pool += [0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF)]
            else:
                pool.append(c)
        pool.append(0)
    assert len(pool) < 0x10000
    special_pages = []
    for page in range(PAGE_COUNT):
        base = page << 8
        special_pages.append(block_of([special_index.get(base + i, 0) for i in range(256)]))
    assert len(blocks) < 0x10000

    out = []
    out.append("// Generated by tools/gen_case_tables.py from the Unicode character database")
    out.append("// (%s), keeping only mappings whose code points all have an age of 11.0 or"
               % read_version(os.path.join(args.ucd, "CaseFolding.txt")))
    out.append("// less: the Unicode 11.0 case tables. Do not edit by hand.")
    out.append("// %d fold mappings, %d upper mappings, %d special upper cases, %d blocks."
               % (len(fold), len(upper), len(specials), len(blocks)))
    out.append("")
    out.append('#include "lib/base/kx_textconv.h"')
    out.append("")
    out.append("namespace kx_case_tables {")
    out.append("")

    def page_table(name, pages):
        out.append("const KxCasePage %s[kPageCount] = {" % name)
        line = "   "
        for first, second in pages:
            item = " {%d, %d}," % (first, second)
            if len(line) + len(item) > 96:
                out.append(line)
                line = "   "
            line += item
        out.append(line)
        out.append("};")
        out.append("")

    page_table("kFoldPages", [(b, 0) for b in fold_pages])
    page_table("kUpperPages", list(zip(upper_pages, special_pages)))

    out.append("const std::uint16_t kBlocks[][256] = {")
    for block in blocks:
        out.append("    {")
        for row in range(0, 256, 8):
            out.append("        " + " ".join("0x%04X," % v for v in block[row:row + 8]))
        out.append("    },")
    out.append("};")
    out.append("")
    out.append("const char16_t kSpecialPool[] = {")
    for row in range(0, len(pool), 12):
        out.append("    " + " ".join("0x%04X," % v for v in pool[row:row + 12]))
    out.append("};")
    out.append("")
    out.append("const std::size_t kBlockCount = sizeof(kBlocks) / sizeof(kBlocks[0]);")
    out.append("const std::size_t kSpecialPoolSize =")
    out.append("    sizeof(kSpecialPool) / sizeof(kSpecialPool[0]);")
    out.append("static_assert(sizeof(kBlocks) / sizeof(kBlocks[0]) == %d);" % len(blocks))
    out.append("static_assert(sizeof(kSpecialPool) / sizeof(kSpecialPool[0]) == %d);"
               % len(pool))
    out.append("")
    out.append("}  // namespace kx_case_tables")
    out.append("")

    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    print("fold %d, upper %d, specials %d (%d multi-character), blocks %d, pool %d units"
          % (len(fold), len(upper), len(specials), multi, len(blocks), len(pool)))
    print("folds dropped for changing the UTF-8 length: "
          + " ".join("%04X" % c for c in dropped_length))


if __name__ == "__main__":
    main()
