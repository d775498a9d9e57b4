#!/usr/bin/python3
"""Makes the seeds of the HFS+ fuzz targets: hfsvol and hfsdir (a 1 MiB HFSX volume from
tests/fixtures/hfs_gen.py, the HFS+ partition of a small xorriso image, and a copy of the first
with its catalog's leaf links crossed) and hfsnode (the header, index and leaf nodes of the
generator's catalog and the leaf of its extents-overflow tree, each behind the target's 14-byte
prefix).

usage: make_hfs_seeds.py CORPUS-FOLDER"""
import os
import struct
import subprocess
import sys
import tempfile

corpus = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
gen = os.path.join(here, '..', 'tests', 'fixtures', 'hfs_gen.py')


def write(target, name, data):
    # The whole-volume targets share their seeds.
    for t in ('hfsvol', 'hfsdir') if target == 'hfsvol' else (target,):
        os.makedirs(os.path.join(corpus, t), exist_ok=True)
        with open(os.path.join(corpus, t, name), 'wb') as f:
            f.write(data)


with tempfile.TemporaryDirectory() as tmp:
    tiny = os.path.join(tmp, 'tiny.img')
    subprocess.run([sys.executable, gen, tiny, 'tiny', os.path.join(tmp, 'm.tsv')], check=True)
    vol = open(tiny, 'rb').read()
    write('hfsvol', 'hfsx-tiny', vol)

    # The catalog's leaves linked to each other both ways (a cycle the walk must break).
    bs = struct.unpack('>I', vol[1064:1068])[0]
    cat = struct.unpack('>I', vol[1024 + 272 + 16:1024 + 272 + 20])[0] * bs
    nodesize = struct.unpack('>H', vol[cat + 32:cat + 34])[0]
    crossed = bytearray(vol)
    for n in (1, 2):
        at = cat + n * nodesize
        struct.pack_into('>II', crossed, at, 3 - n, 3 - n)
    write('hfsvol', 'hfsx-crossed', bytes(crossed))

    prefix = struct.pack('>HBIIH', 0, 0, 18, 0, 2) + b'\0'
    for n, name in ((0, 'catalog-header'), (1, 'catalog-leaf')):
        write('hfsnode', name, prefix + vol[cat + n * nodesize:cat + (n + 1) * nodesize])
    ext = struct.unpack('>I', vol[1024 + 192 + 16:1024 + 192 + 20])[0] * bs
    write('hfsnode', 'extents-leaf', prefix + vol[ext + 4096:ext + 8192])

    # An index node: the 300-file volume's catalog root.
    full = os.path.join(tmp, 'full.img')
    subprocess.run([sys.executable, gen, full, 'hfsplus', os.path.join(tmp, 'm.tsv')], check=True)
    v = open(full, 'rb').read()
    cat = struct.unpack('>I', v[1024 + 272 + 16:1024 + 272 + 20])[0] * 4096
    root = struct.unpack('>I', v[cat + 16:cat + 20])[0]
    write('hfsnode', 'catalog-index', prefix + v[cat + root * 4096:cat + (root + 1) * 4096])

    # A small xorriso image's HFS+ partition (sector 128 of its Apple map).
    src = os.path.join(tmp, 'src')
    os.makedirs(os.path.join(src, 'dir'))
    open(os.path.join(src, 'a.txt'), 'w').write('hello\n')
    open(os.path.join(src, 'dir', 'b.txt'), 'w').write('b' * 3000)
    iso = os.path.join(tmp, 'x.img')
    subprocess.run(['xorriso', '-as', 'mkisofs', '-quiet', '-V', 'SEED', '-hfsplus', '-o', iso, src],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    data = open(iso, 'rb').read()
    for s in range(0, len(data) // 512):
        if data[s * 512 + 1024:s * 512 + 1026] == b'H+':
            total = struct.unpack('>I', data[s * 512 + 1024 + 44:s * 512 + 1024 + 48])[0]
            bsz = struct.unpack('>I', data[s * 512 + 1024 + 40:s * 512 + 1024 + 44])[0]
            write('hfsvol', 'xorriso', data[s * 512:s * 512 + min(total * bsz, 1 << 20)])
            break
