#!/usr/bin/python3
"""Makes the seeds of the whole-volume NTFS fuzz target (ntfsvolume) from the NTFS test images
that tests/fixtures/ntfs.sh and ntfs-damaged.sh build with mkntfs and ntfs-3g, stored as the
records of fuzz/fuzz_image_support.h (file 0 is the volume): only the non-zero parts. To keep the
seeds small, the data of $LogFile and $UpCase and every file's data past its first cluster are
zeroed first; the boot sectors, FILE records, index blocks, $Bitmap and the rest stay as the
tools wrote them. The first byte of a seed (the file number of its first record) also picks
how the target opens the volume: bits 2-7, which the file number ignores.

The seeds of the write engine's target (ntfswrite) are two of those volumes as file 0 and a
program of operations as file 1 (see fuzz/fuzz_ntfswrite.cpp).

usage: make_ntfs_seeds.py IMAGES CORPUS-FOLDER [ntfswrite]   (normally fuzz/corpus)"""
import os
import random
import struct
import sys

from make_image_seeds import save

IMAGES = [('ntfs-one.img', 'mkntfs-4k-one-file'), ('ntfs-512.img', 'mkntfs-512-small'),
          ('damaged/huge-size.img', 'huge-data-size')]
LOGFILE, UPCASE = 2, 10


def geometry(img):
    ss = struct.unpack_from('<H', img, 0x0B)[0]
    cs = ss * img[0x0D]

    def size(v):
        v = v - 256 if v > 127 else v
        return cs * v if v > 0 else 1 << -v
    return ss, cs, size(img[0x40]), struct.unpack_from('<Q', img, 0x30)[0]


def record(img, pos, rs, ss):
    """The FILE record at pos with its update sequence undone, or None."""
    rec = bytearray(img[pos:pos + rs])
    if rec[:4] != b'FILE':
        return None
    usa, usn = struct.unpack_from('<HH', rec, 4)
    for i in range(1, usn):
        if i * ss <= rs and usa + 2 * i + 2 <= rs:
            rec[i * ss - 2:i * ss] = rec[usa + 2 * i:usa + 2 * i + 2]
    return rec


def runs(attr):
    """The (lcn, length) runs of a non-resident attribute's mapping pairs; sparse runs left out."""
    at = struct.unpack_from('<H', attr, 0x20)[0]
    lcn, out = 0, []
    while at < len(attr) and attr[at]:
        lw, ow = attr[at] & 15, attr[at] >> 4
        length = int.from_bytes(attr[at + 1:at + 1 + lw], 'little')
        if ow:
            lcn += int.from_bytes(attr[at + 1 + lw:at + 1 + lw + ow], 'little', signed=True)
            out.append((lcn, length))
        at += 1 + lw + ow
    return out


def thinned(img):
    img = bytearray(img)
    ss, cs, rs, mftlcn = geometry(img)
    mft = mftlcn * cs
    # Only $MFT's own records: a FILE record past them is a stale copy in some file's data.
    count = 4096
    own = record(img, mft, rs, ss)
    if own is not None:
        at = struct.unpack_from('<H', own, 0x14)[0]
        while at + 16 <= rs:
            kind, length = struct.unpack_from('<II', own, at)
            if kind == 0xFFFFFFFF or length < 16 or at + length > rs:
                break
            if kind == 0x80 and own[at + 8]:
                count = min(count, struct.unpack_from('<Q', own, at + 0x30)[0] // rs)
                break
            at += length
    for n in range(count):
        pos = mft + n * rs
        if pos + rs > len(img):
            break
        rec = record(img, pos, rs, ss)
        if rec is None or n in (0, 1, 6):  # $MFT, $MFTMirr and $Bitmap stay whole
            continue
        at = struct.unpack_from('<H', rec, 0x14)[0]
        while at + 16 <= rs:
            kind, length = struct.unpack_from('<II', rec, at)
            if kind == 0xFFFFFFFF or length < 16 or at + length > rs:
                break
            if kind == 0x80 and rec[at + 8]:
                keep = 0 if n in (LOGFILE, UPCASE) else cs
                for lcn, count in runs(rec[at:at + length]):
                    start, end = lcn * cs + keep, (lcn + count) * cs
                    keep = 0
                    if 0 <= start < end <= len(img):
                        img[start:end] = bytes(end - start)
            at += length
    return img


def program(rng, count):
    """Operations of fuzz_ntfswrite: mostly insertions, then removals, resizes, writes and
    MFT growth."""
    out = bytearray()
    for _ in range(count):
        r = rng.random()
        if r < 0.6:
            n = rng.randint(3, 20)
            out += bytes([0, n - 1]) + bytes(rng.randrange(26) for _ in range(n))
        elif r < 0.8:
            out += bytes([1, rng.randrange(256)])
        elif r < 0.87:
            out += bytes([2, rng.randrange(256)]) + struct.pack('<H', rng.randrange(3000))
        elif r < 0.95:
            out += bytes([3, rng.randrange(256)]) + struct.pack('<H', rng.randrange(2000))
            out += bytes([rng.randrange(60), rng.randrange(256)])
        else:
            out += bytes([4])
    return bytes(out)


def write_seeds(images, corpus):
    folder = os.path.join(corpus, 'ntfswrite')
    rng = random.Random(7)
    for path, name, count in [('ntfs-one.img', 'mkntfs-4k-ops', 150),
                              ('ntfs-512.img', 'mkntfs-512-ops', 60)]:
        with open(os.path.join(images, path), 'rb') as f:
            save(folder, name, [thinned(f.read()), program(rng, count)])


def main():
    images, corpus = sys.argv[1], sys.argv[2]
    if sys.argv[3:] == ['ntfswrite']:
        write_seeds(images, corpus)
        return
    folder = os.path.join(corpus, 'ntfsvolume')
    for path, name in IMAGES:
        with open(os.path.join(images, path), 'rb') as f:
            save(folder, name, [thinned(f.read())])
    # The first byte's bits 2-7 choose the way of opening and the tree: every way for the small
    # volume.
    with open(os.path.join(folder, IMAGES[0][1]), 'rb') as f:
        seed = bytearray(f.read())
    for mode in range(1, 6):
        seed[0] = mode << 2
        with open(os.path.join(folder, '%s-mode%d' % (IMAGES[0][1], mode)), 'wb') as f:
            f.write(seed)


if __name__ == '__main__':
    main()
