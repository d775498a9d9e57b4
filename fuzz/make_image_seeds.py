#!/usr/bin/python3
"""Makes the seeds of the image-reader fuzz targets (vhd, vhdx, vmdk) from images made by
qemu-img, with data written by qemu-io, stored as the records of fuzz/fuzz_image_support.h:
only the non-zero parts of each file, so that a seed of a disk of megabytes is a few kilobytes.
Some seeds are the same images with one structure damaged, as a cut copy or a failing disk
leaves them. Images of several files (a VMDK descriptor and its extents) are one seed: file 0
is the descriptor, files 1.. its extents in the order the descriptor names them.

usage: make_image_seeds.py CORPUS-FOLDER   (normally fuzz/corpus)"""
import os
import struct
import subprocess
import sys
import tempfile

MIB = 1 << 20


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def write(image, fmt, writes):
    for pattern, offset, length in writes:
        run('qemu-io', '-f', fmt, '-c', 'write -P %d %d %d' % (pattern, offset, length), image)


def records(files):
    """The records of the given file contents: non-zero runs (gaps under 64 bytes kept) in
    pieces of at most 65,535 bytes, then a record of length 0 at each file's end."""
    out = bytearray()
    for number, data in enumerate(files):
        at = 0
        while at < len(data):
            while at < len(data) and data[at] == 0:
                at += 1
            if at >= len(data):
                break
            end, zeros = at, 0
            while end < len(data) and end - at < 65535:
                zeros = zeros + 1 if data[end] == 0 else 0
                if zeros >= 64:
                    end -= zeros - 1
                    break
                end += 1
            out += struct.pack('<BIH', number, at, end - at) + data[at:end]
            at = end
        out += struct.pack('<BIH', number, len(data), 0)
    return bytes(out)


def save(folder, name, files):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(records(files))


def read(path):
    with open(path, 'rb') as f:
        return bytearray(f.read())


DATA = [(0x11, 0, 4096), (0x22, 2 * MIB + 512, 1536), (0x33, 6 * MIB, 2048)]


def made(path, fmt, options, size, writes=DATA):
    """The bytes of an image that qemu-img creates and qemu-io writes into."""
    run('qemu-img', 'create', '-q', '-f', fmt, '-o', options, path, size)
    write(path, fmt, writes)
    return read(path)


def vhd_seeds(tmp, corpus):
    folder = os.path.join(corpus, 'vhd')
    dyn = made(os.path.join(tmp, 'd.vhd'), 'vpc', 'subformat=dynamic', '8M')
    save(folder, 'qemu-dynamic', [dyn])
    # The footer at the end cut off, or damaged: the copy at offset 0 is intact.
    save(folder, 'qemu-dynamic-cut-footer', [dyn[:-512]])
    bad = bytearray(dyn)
    bad[-512 + 64:-512 + 68] = b'\xde\xad\xbe\xef'  # checksum
    bad[-512] ^= 0xFF                               # cookie
    save(folder, 'qemu-dynamic-bad-footer', [bad])
    # The dynamic header's cookie and maximum table entries damaged, its checksum still right.
    header = struct.unpack('>Q', dyn[16:24])[0]
    odd = bytearray(dyn)
    odd[header:header + 8] = b'cxspar5e'
    odd[header + 28:header + 32] = struct.pack('>I', 1)
    odd[header + 36:header + 40] = b'\0\0\0\0'
    checksum = (~sum(odd[header:header + 1024]) & 0xFFFFFFFF)
    odd[header + 36:header + 40] = struct.pack('>I', checksum)
    save(folder, 'qemu-dynamic-odd-header', [odd])
    fixed = made(os.path.join(tmp, 'f.vhd'), 'vpc', 'subformat=fixed', '1M', [(0x44, 512, 1024)])
    save(folder, 'qemu-fixed', [fixed])
    # Both footers' data offsets all ones, as a fixed disk's, the disk type still dynamic.
    ones = bytearray(dyn)
    ones[16:24] = b'\xff' * 8
    ones[-512 + 16:-512 + 24] = b'\xff' * 8
    save(folder, 'qemu-dynamic-offset-ones', [ones])


def vhdx_seeds(tmp, corpus):
    folder = os.path.join(corpus, 'vhdx')
    dyn = made(os.path.join(tmp, 'd.vhdx'), 'vhdx', 'block_size=1M', '8M')
    save(folder, 'qemu-dynamic', [dyn])
    fixed = made(os.path.join(tmp, 'k.vhdx'), 'vhdx', 'block_size=1M,subformat=fixed', '8M')
    save(folder, 'qemu-fixed', [fixed])
    # Block 0 partially present: its table entry in state 7, the sector-bitmap entry of its
    # chunk (entry chunk ratio) in state 6 pointing to a bitmap that marks sectors 0 to 31.
    regions = dyn[192 * 1024:256 * 1024]
    count = struct.unpack('<I', regions[8:12])[0]
    bat = None
    for i in range(count):
        e = regions[16 + 32 * i:48 + 32 * i]
        if e[:16] == bytes.fromhex('6677c22d23f600429d64115e9bfd4a08'):
            bat = struct.unpack('<Q', e[16:24])[0]
    part = bytearray(dyn)
    first = struct.unpack('<Q', part[bat:bat + 8])[0]
    part[bat:bat + 8] = struct.pack('<Q', (first & ~0xFFFFF) | 7)
    bitmaps = (len(part) + MIB - 1) // MIB * MIB
    ratio = (1 << 23) * 512 // MIB
    part[bat + 8 * ratio:bat + 8 * ratio + 8] = struct.pack('<Q', bitmaps | 6)
    part += bytes(bitmaps - len(part)) + b'\xff' * 4 + bytes(MIB - 4)
    save(folder, 'qemu-partial', [part])
    # Cut inside header 1.
    save(folder, 'qemu-cut-header', [dyn[:66 * 1024]])


def vmdk_seeds(tmp, corpus):
    folder = os.path.join(corpus, 'vmdk')
    for name, sub in (('qemu-sparse', 'monolithicSparse'), ('qemu-stream', 'streamOptimized')):
        p = os.path.join(tmp, name + '.vmdk')
        run('qemu-img', 'create', '-q', '-f', 'vmdk', '-o', 'subformat=' + sub, p, '8M')
        if sub == 'streamOptimized':
            raw = os.path.join(tmp, 'raw')
            run('qemu-img', 'create', '-q', '-f', 'raw', raw, '8M')
            write(raw, 'raw', DATA)
            os.unlink(p)
            run('qemu-img', 'convert', '-f', 'raw', '-O', 'vmdk', '-o', 'subformat=' + sub, raw, p)
        else:
            write(p, 'vmdk', DATA)
        save(folder, name, [read(p)])
        if sub == 'monolithicSparse':
            # The redundant grain directory out of the file: the primary one is intact.
            sparse = read(p)
            broken = bytearray(sparse)
            broken[48:56] = struct.pack('<Q', 0xFFFFFFFF)
            save(folder, 'qemu-sparse-bad-redundant', [broken])
            broken = bytearray(sparse)
            broken[56:64] = struct.pack('<Q', 0xFFFFFFFF)
            broken[8:12] = struct.pack('<I', struct.unpack('<I', sparse[8:12])[0] & ~2)
            save(folder, 'qemu-sparse-bad-primary', [broken])
            save(folder, 'qemu-sparse-cut-header', [sparse[:256]])
    for name, sub in (('qemu-split', 'twoGbMaxExtentSparse'), ('qemu-flat', 'monolithicFlat')):
        sub_dir = os.path.join(tmp, name)
        os.makedirs(sub_dir)
        p = os.path.join(sub_dir, 'disk.vmdk')
        run('qemu-img', 'create', '-q', '-f', 'vmdk', '-o', 'subformat=' + sub, p, '8M')
        write(p, 'vmdk', DATA)
        descriptor = read(p)
        extents = []
        for line in descriptor.decode('utf-8', 'replace').splitlines():
            if line.startswith(('RW ', 'RDONLY ')) and '"' in line:
                extents.append(read(os.path.join(sub_dir, line.split('"')[1])))
        save(folder, name, [descriptor] + extents)
        if sub == 'monolithicFlat':
            # The extent line's size damaged.
            text = descriptor.decode('utf-8', 'replace')
            damaged = text.replace('RW 16384 FLAT', 'RW 16x84 FLAT').encode()
            save(folder, 'qemu-flat-bad-size', [damaged] + extents)


def main():
    corpus = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        vhd_seeds(tmp, corpus)
        vhdx_seeds(tmp, corpus)
        vmdk_seeds(tmp, corpus)


if __name__ == '__main__':
    main()
