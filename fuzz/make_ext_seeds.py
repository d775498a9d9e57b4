#!/usr/bin/python3
"""Makes the seeds of the ext fuzz targets: extruns (hand-made inodes over a few blocks), exttests
(a descriptor table, directory blocks and inode records cut from images that
tests/fixtures/ext.sh made) and extdrv (whole volumes of 64 KiB made by mke2fs -d).

usage: make_ext_seeds.py CORPUS-FOLDER EXT-IMAGES-FOLDER"""
import os
import re
import struct
import subprocess
import sys
import tempfile


def inode(mode, size, flags, blocks, blockmap):
    b = bytearray(256)
    struct.pack_into('<HxxI', b, 0, mode, size & 0xFFFFFFFF)
    struct.pack_into('<II', b, 0x1C, blocks, flags)
    b[0x28:0x28 + len(blockmap)] = blockmap
    struct.pack_into('<I', b, 0x6C, size >> 32)
    return bytes(b)


def header(entries, maximum, depth):
    return struct.pack('<HHHHI', 0xF30A, entries, maximum, depth, 0)


def leaf(first, length, start):
    return struct.pack('<IHHI', first, length, start >> 32, start & 0xFFFFFFFF)


def index(first, child):
    return struct.pack('<IIHH', first, child & 0xFFFFFFFF, child >> 32, 0)


def runs_seeds(folder):
    ext = 0x80000
    seeds = {
        # Root leaves: data, an uninitialised extent, a hole.
        'leaves': (0, inode(0x81A4, 80000, ext, 160,
                            header(3, 4, 0) + leaf(0, 20, 100) + leaf(20, 32768 + 30, 200) +
                            leaf(70, 8, 300)), b''),
        # A depth-1 root over a leaf block at block 2 (blocks of 1 KiB).
        'depth1': (0, inode(0x81A4, 10240, ext, 24, header(1, 4, 1) + index(0, 2)),
                   bytes(2048) + header(2, 84, 0) + leaf(0, 5, 9) + leaf(5, 5, 20)),
        # Block map: 12 direct blocks and a single-indirect block at 3 (own + 1 first).
        'blockmap': (0, inode(0x81A4, 20 * 1024, 0, 42,
                              b''.join(struct.pack('<I', 20 + i) for i in range(12)) +
                              struct.pack('<I', 3)),
                     bytes(3072) + b''.join(struct.pack('<I', 4 + i) for i in range(8))),
        # A fast symbolic link.
        'fastlink': (0, inode(0xA1FF, 9, 0, 0, b'small.txt'), b''),
        # Nodes naming each other.
        'loop': (0, inode(0x81A4, 1 << 20, ext, 8, header(1, 4, 2) + index(0, 1)),
                 bytes(1024) + header(2, 84, 1) + index(0, 1) + index(5, 2) + bytes(1024 - 36) +
                 header(1, 84, 0) + leaf(0, 1, 2)),
    }
    os.makedirs(folder, exist_ok=True)
    for name, (mode, ino, disk) in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(bytes([mode]) + ino + disk)


def tests_seeds(folder, images):
    os.makedirs(folder, exist_ok=True)

    def cut(image, offset, length):
        with open(os.path.join(images, image), 'rb') as f:
            f.seek(offset)
            return f.read(length)
    def debugfs(image, request):
        return subprocess.run(['debugfs', '-R', request, os.path.join(images, image)],
                              capture_output=True, text=True).stdout
    rootdir = int(debugfs('ext4.img', 'blocks <2>').split()[0])
    m = re.search(r'block (\d+), offset 0x([0-9a-f]+)', debugfs('ext4.img', 'imap <11>'))
    inode11 = int(m.group(1)) * 1024 + int(m.group(2), 16)
    # byte 0: 0x00 32-byte descriptors inferred; 0x01 64-byte; byte 1 switches.
    seeds = {
        'gdt32': b'\x00\x08' + cut('ext4-crc16.img', 2048, 1024),
        'gdt64': b'\x01\x08' + cut('ext4.img', 2048, 1024),
        'gdtplain': b'\x00\x08' + cut('ext2.img', 2048, 1024),
        # The root directory's first block and the first inodes (256 bytes each) of ext4.img.
        'rootdir': b'\x00\x0e' + cut('ext4.img', rootdir * 1024, 1024),
        'inodes': b'\x00\x30' + cut('ext4.img', inode11, 8 * 256),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


def drv_seeds(folder):
    """Volumes of 64 KiB: ext2, ext4 with extents and checksums, ext4 with block maps."""
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, 'tree')
        os.makedirs(os.path.join(tree, 'd'))
        with open(os.path.join(tree, 'a.txt'), 'w') as f:
            f.write('hello\n')
        with open(os.path.join(tree, 'd', 'b.bin'), 'wb') as f:
            f.write(bytes(range(256)) * 20)
        os.symlink('a.txt', os.path.join(tree, 'link'))
        for name, options in [('ext2', ['-t', 'ext2']),
                              ('ext4', ['-t', 'ext4', '-O', '^has_journal,^flex_bg']),
                              ('ext4bmap', ['-t', 'ext4', '-O', '^has_journal,^flex_bg,^extent,^64bit'])]:
            image = os.path.join(work, name)
            with open(image, 'wb') as f:
                f.truncate(65536)
            subprocess.run(['mke2fs', '-q', '-F', '-b', '1024', '-N', '16', '-O', '^resize_inode'] +
                           options + ['-d', tree, image], check=True,
                           env=dict(os.environ, E2FSPROGS_FAKE_TIME='1700000000'),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(image, 'rb') as f, open(os.path.join(folder, name), 'wb') as out:
                out.write(f.read())


if __name__ == '__main__':
    runs_seeds(os.path.join(sys.argv[1], 'extruns'))
    drv_seeds(os.path.join(sys.argv[1], 'extdrv'))
    tests_seeds(os.path.join(sys.argv[1], 'exttests'), sys.argv[2])
