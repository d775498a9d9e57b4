#!/usr/bin/python3
"""Makes the seeds of the RAID fuzz targets: raidio (a set of memory members: a 16-byte header,
a custom kind's rotation table, then the members' bytes) and raidfiles (a description file or a
VMDK descriptor beside its member images, stored as the records of fuzz/fuzz_image_support.h).

usage: make_raid_seeds.py CORPUS-FOLDER   (normally fuzz/corpus)"""
import os
import random
import sys

from make_image_seeds import save

MEMBER = 2048  # bytes of a member in the raidio seeds


def header(kind, members, stripe_log2, delay, readahead=0, nulls=0, bad=(), rows=0):
    h = bytearray(16)
    h[0], h[1], h[2], h[3], h[4], h[5] = kind, members - 1, stripe_log2, delay, readahead, nulls
    for i, b in enumerate(bad[:8]):
        h[6 + i] = b
    h[14] = rows
    return h


def raidio_seeds(corpus):
    folder = os.path.join(corpus, 'raidio')
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(7)

    def write(name, h, table=b''):
        n = h[1] + 1
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(bytes(h) + table + rnd.randbytes(n * MEMBER))

    names = ['stripe', 'mirror', 'raid4', 'raid5-fwd', 'raid5-back', 'raid5-back-dyn',
             'raid5-fwd-dyn', 'raid6-fwd', 'raid6-back', 'raid6-back-dyn', 'raid6-fwd-dyn']
    for kind, name in enumerate(names):
        write(name, header(kind, 4, 1, 1 if kind < 3 else 2, readahead=kind % 2))
    write('jbod', header(12, 3, 0, 0))
    # Three members, one data block per row and the others parity (-1): a rotating layout.
    write('custom', header(11, 3, 1, 1, rows=3), bytes([0, 0xFF, 0xFF, 0xFF, 1, 0xFF, 0xFF, 0xFF, 2]))
    # A missing member and failing sectors that parity must rebuild.
    write('raid5-null-member', header(3, 4, 1, 1, nulls=0b0010))
    write('raid6-bad-sectors', header(7, 5, 1, 1, bad=(2 + 5 * 1, 3 + 5 * 2, 1 + 5 * 3)))


def raidfiles_seeds(corpus):
    folder = os.path.join(corpus, 'raidfiles')
    rnd = random.Random(11)
    members = [rnd.randbytes(1024) + bytes(3072) for _ in range(3)]
    ini = ('[RAID]\nraidtype=3\nstripe=2\nraidbps=512\nraiddelay=1\n' +
           ''.join('dev=0:8::2:-1:0:-1:0x0:512:8:"m%d.img"\n' % (i + 1) for i in range(3)))
    save(folder, 'raid5-images', [ini.encode()] + members)
    jbod = ('[RAID]\nraidtype=-2\nraidflags=0x7\ndev=0:8::2:-1:0:-1:0x0:512:8:"m1.img"\n'
            'dev=0:8::2:-1:0:-1:0x0:512:8:"m2.img"\ndev=0:16::0:-1:0:-1:0x0:512:16:\n')
    save(folder, 'jbod-images-null', [jbod.encode()] + members[:2])
    vmdk = ('# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n'
            'createType="monolithicFlat"\n\n# Extent description\n'
            'RW 8 FLAT "m1.img" 0\nRW 8 FLAT "m2.img" 0\nRW 8 FLAT "m3.img" 0\n')
    save(folder, 'vmdk-spanned', [vmdk.encode()] + members)
    with open(os.path.join(folder, 'vmdk-spanned'), 'r+b') as f:
        first = f.read(1)[0]
        f.seek(0)
        f.write(bytes([first | 4]))  # read as "set.vmdk"
    log = '[devscan]\nscan_dev=2:-1:0:-1:0x0:512:0:"m1.img"\n'
    save(folder, 'scan-log', [log.encode()] + members[:1])


if __name__ == '__main__':
    raidio_seeds(sys.argv[1])
    raidfiles_seeds(sys.argv[1])
